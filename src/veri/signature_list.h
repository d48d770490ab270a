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

// Returns the list that the JSON text describes. Text that is not valid JSON raises ValueError
// "the signature list is not JSON: " and the reader's message. A missing member raises
// KeyError "key not found: " + the member; a top level that is not an object, a "Dateien" that is
// not an array or an element that is not an object raise ValueError. A member of another JSON
// type gives the empty text ("Jahr": 0, "Jahr" being taken from a JSON integer only).
SignatureList parseSignatureList(std::string_view text);

// Makes list the held list, replacing the earlier one as a whole (the load of list_loading.h does
// so).
void replaceHeldSignatureList(SignatureList list) noexcept;

// Returns the list held for the process (empty until the first successful init).
const SignatureList& heldSignatureList() noexcept;

// Empties the held list (when the program ends).
void releaseSignatureList() noexcept;

} // namespace telmorax::veri
