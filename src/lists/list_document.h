#pragma once

// The JSON reading that the signature list's readers share; used inside telmorax_lists only.
// The document is refused before it is read when it nests deeper than the bound.

#include <nlohmann/json.hpp>
#include <string_view>

namespace telmorax::lists {

// Returns the signature list's JSON document, an object; raises ValueError with the reader's
// message for text that is not JSON (an HTML page of a proxy, say) or that the reader cannot hold
// (a number beyond a double), and for another top level: an unreadable list, never an empty one;
// raises ListTooDeepError for nesting deeper than maxListDepth (nestsDeeperThan, before anything
// is read), so that no document of any depth is ever held.
nlohmann::json parseListDocument(std::string_view json);

} // namespace telmorax::lists
