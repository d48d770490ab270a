/*
 * Checks a directory against a tab-separated list of file names and MD5 texts. The list is read
 * whole and parsed into a map, then each named file is read whole and its digest compared as text,
 * up to the first mismatch. Files that the list does not name are not looked at.
 */
#include "hashVergleich/hash_list.h"

#include "core/errors.h"
#include "core/paths.h"
#include "core/text.h"
#include "platform/filesystem.h"
#include "platform/openssl.h"

namespace telmorax::hashVergleich {

std::string md5Text(std::string_view bytes) {
    static constexpr char hex[] = "0123456789abcdef";
    unsigned char digest[16];
    platform::openSsl().MD5(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                            digest);
    std::string text;
    for (const unsigned char byte : digest) {
        // The high half goes first: 0x4F becomes "4f".
        text += hex[byte >> 4];
        text += hex[byte & 0x0F];
    }
    return text;
}

std::string md5Datei(std::string_view path) {
    try {
        return md5Text(platform::readWholeFile(path));
    } catch (const IOError& error) {
        throw ValueError("Fehler md5\n" + error.message());
    }
}

HashList parseHashList(std::string_view text) {
    HashList list;
    // Lines end with LF; a CR before it goes with it; the last line may lack its end.
    for (std::string_view line : splitAt(text, '\n')) {
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        if (line.substr(0, 9) == "Dateiname") {
            continue;
        }
        const auto fields = splitAt(strip(line), '\t');
        // Blank lines and lines with more or fewer fields are passed over without an error.
        if (fields.size() == 2) {
            list[std::string(fields[0])] = std::string(fields[1]);
        }
    }
    return list;
}

HashList readHashList(std::string_view path) {
    return parseHashList(platform::readWholeFile(path));
}

bool hashListMatches(std::string_view directory, std::string_view hashListPath) {
    return hashListMatches(directory, readHashList(hashListPath));
}

bool hashListMatches(std::string_view directory, const HashList& list) {
    for (const auto& [name, md5] : list) {
        const std::string file = joinPath(directory, name);
        // isFile comes first so that a missing file gives false rather than the ValueError of
        // md5Datei. The comparison is exact, so a digest listed in upper case does not match.
        if (!platform::isFile(file) || md5Datei(file) != md5) {
            return false;
        }
    }
    return true;
}

} // namespace telmorax::hashVergleich
