/*
 * Picks the CA bundle by trying paths in order, with file access left to the exists and load
 * callbacks. processCaSearch gathers the values that loadCaBundle takes.
 */
#include "downloader/ca_search.h"

#include "core/paths.h"
#include "core/text.h"
#include "platform/environment.h"
#include "platform/filesystem.h"

namespace telmorax::downloader {

CaSearch processCaSearch() {
    return {std::string(directoryPart(platform::programPath())),
            platform::environmentVariable("PATH").value_or(""), platform::pathListSeparator()};
}

std::string loadCaBundle(std::string_view programDirectory, std::string_view pathVariable,
                         char separator, const FileProbe& exists, const BundleLoader& load) {
    const std::string besideProgram = joinPath(programDirectory, "cacert.pem");
    if (exists(besideProgram)) {
        return load(besideProgram) ? besideProgram : std::string();
    }
    for (std::string_view entry : splitAt(pathVariable, separator)) {
        // The size test keeps a lone quote, which is both front and back, from making the length
        // wrap below zero.
        if (entry.size() >= 2 && entry.front() == '"' && entry.back() == '"') {
            entry = entry.substr(1, entry.size() - 2);
        }
        // Checked after the quotes are removed, so an entry of just two quotes is skipped too.
        if (entry.empty()) {
            continue;
        }
        const std::string candidate = joinPath(entry, "cacert.pem");
        if (exists(candidate) && load(candidate)) {
            return candidate;
        }
    }
    return {};
}

} // namespace telmorax::downloader
