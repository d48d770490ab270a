/*
 * Derives a lock file name from a normalised, case-folded destination path, so that different
 * spellings of one directory contend for the same file in the state directory.
 */
#include "veri/destination_lock.h"

#include "core/paths.h"
#include "signature/digest_text.h"
#include "signature/keccak256.h"

namespace telmorax::veri {

std::string destinationLockName(std::string_view destination) {
    std::string key = normalizePath(destination);
    // Stops at one character, so a path of backslashes alone keeps one instead of becoming empty.
    while (key.size() > 1 && key.back() == '\\') {
        key.pop_back();
    }
    for (char& c : key) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    Keccak256 digest;
    digest.update(key);
    // Sixteen hexadecimal digits keep 64 bits of the text.
    std::string hex = digestText(digest.finish()).substr(0, 16);
    for (char& c : hex) {
        if (c >= 'A' && c <= 'F') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return "ziel-" + hex + ".lock";
}

std::optional<platform::FileLock> lockDestination(std::string_view stateDirectory,
                                                  std::string_view destination,
                                                  std::chrono::milliseconds wait) {
    return platform::lockFile(joinPath(stateDirectory, destinationLockName(destination)), wait);
}

} // namespace telmorax::veri
