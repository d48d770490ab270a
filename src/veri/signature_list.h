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

// Whether init may keep what it accepted (a run that only checks keeps nothing).
enum class ListStateUse { readAndWrite, readOnly };

// Loads the list `name` from the update server (logoCheck first, then download, then its
// signature `name` + ".sig" where the server has one) and makes it the held list. A signed list
// must verify over its exact bytes with the built-in key, hold "Listenversion" and "GueltigBis",
// be no older than the highest version accepted from this server root and not have expired; an
// unsigned one is taken only when the build does not require signed lists and the root never
// gave a signed one (judgeList, with the state file of the settings, which a signed list that is
// accepted updates unless use is readOnly). On any failure it logs "Signatur-Datei konnte nicht
// gelesen werden!" (for a list that is not trusted followed by the line that says why), leaves
// the held list as it was and raises ValueError with that text, a line feed and the failure's
// message.
void init(std::string_view name, ListStateUse use);

// The same load that keeps what it accepted.
void init(std::string_view name);

// Makes list the held list, replacing the earlier one as a whole (init does so after a load).
void replaceHeldSignatureList(SignatureList list) noexcept;

// Returns the list held for the process (empty until the first successful init).
const SignatureList& heldSignatureList() noexcept;

// Empties the held list (when the program ends).
void releaseSignatureList() noexcept;

} // namespace telmorax::veri
