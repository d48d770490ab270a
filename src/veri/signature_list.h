#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace telmorax::veri {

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

// The entries of signaturen.json in the order of its "Dateien" array.
using SignatureList = std::vector<SignatureEntry>;

// Returns the list that the JSON text describes; raises ValueError for text that is not a JSON
// object (parseListDocument), a "Dateien" that is not an array or an element that is not an
// object, and KeyError naming a missing member. A member of another JSON type gives the empty
// text ("Jahr": 0, "Jahr" being taken from a JSON integer only).
SignatureList parseSignatureList(std::string_view text);

} // namespace telmorax::veri
