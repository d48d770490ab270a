#pragma once

// The signature list without the network: parseSignatureList with nlohmann/json; the list's bounds,
// maxListBytes from the build setting TELMORAX_MAX_LIST_BYTES and maxListDepth.

#include "core/errors.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace telmorax::lists {

// One file entry of the signature list; texts are UTF-8 as the JSON strings hold them.
struct SignatureEntry {
    std::string Dateiname;
    std::string Signatur;
    std::string Ort;
    std::string Unterverzeichnis;
    std::string Sprache;
    std::string Speicherort;
    std::int64_t Jahr = 0;
};

// The bound of the signature list's unpacked bytes: the build setting TELMORAX_MAX_LIST_BYTES
// (64 MiB, far above any real list); a larger list is not read at all.
inline constexpr std::uint64_t maxListBytes = TELMORAX_MAX_LIST_BYTES;

// The deepest nesting of arrays and objects that a signature list may hold (the top-level object
// counts as one); a deeper document is not read.
inline constexpr int maxListDepth = 64;

// The ValueError of a signature list whose arrays and objects are nested deeper than
// maxListDepth.
class ListTooDeepError final : public ValueError {
public:
    using ValueError::ValueError;
};

// The entries of signaturen.json in the order of its "Dateien" array.
using SignatureList = std::vector<SignatureEntry>;

// Returns the list that the JSON text describes; raises ValueError for text that is not a JSON
// object (parseListDocument; ListTooDeepError for one nested deeper than maxListDepth), a "Dateien" that is not an array or an element that is not an
// object, and KeyError naming a missing member. A member of another JSON type gives the empty
// text ("Jahr": 0, "Jahr" being taken from a JSON integer only).
SignatureList parseSignatureList(std::string_view text);

} // namespace telmorax::lists
