#pragma once

// The JSON reading that the signature list's readers share; used inside telmorax_veri only.

#include <nlohmann/json.hpp>
#include <string_view>

namespace telmorax::veri {

// Returns the signature list's JSON document, an object. Text that is not JSON (an HTML page of a
// proxy, say) or JSON that the reader cannot hold (a number beyond a double) raises ValueError
// "the signature list is not JSON: " and the reader's message, another top level ValueError
// "the signature list is not a JSON object": an unreadable list, never an empty one.
nlohmann::json parseListDocument(std::string_view json);

} // namespace telmorax::veri
