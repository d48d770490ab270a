/*
 * Finds the certificates for checking TLS peers: one cacert.pem bundle, and root files in a
 * machine-wide folder. The bundle search reaches files only through the callbacks it is given,
 * looking beside the program and then along PATH. For the folder, rootFileNames filters and orders
 * a listing, while the refusal functions check who may change the folder or a file. They return an
 * empty string for acceptance, otherwise a German line with the reason for skipping it.
 */
#include "downloader/tls/ca_search.h"

#include "core/errors.h"
#include "core/paths.h"
#include "core/text.h"
#include "platform/environment.h"
#include "platform/filesystem.h"

#include <algorithm>

namespace telmorax::downloader {

CaSearch processCaSearch() {
    return {std::string(directoryPart(platform::programPath())),
            platform::environmentVariable("PATH").value_or(""), platform::pathListSeparator(),
            trustedRootsDirectory()};
}

std::string trustedRootsDirectory() {
    const std::string common = platform::commonDataDirectory();
    // Without a common data directory the result stays empty, so that no relative path is built
    // from the folder name alone.
    return common.empty() ? std::string() : joinPath(common, "TELMORAX\\roots");
}

std::vector<std::string> rootFileNames(std::vector<std::string> names) {
    const auto isRootFile = [](const std::string& name) {
        // More than four characters means that something precedes the ending, and it keeps size()
        // - 4 below from wrapping. Separators and colons are refused so that a name cannot lead
        // out of the folder.
        if (name.size() <= 4 || name.front() == '.' ||
            name.find_first_of("\\/:") != std::string::npos) {
            return false;
        }
        const std::string ending = asciiLower(std::string_view(name).substr(name.size() - 4));
        return ending == ".pem" || ending == ".crt";
    };
    names.erase(std::remove_if(names.begin(), names.end(),
                               [&](const std::string& name) { return !isRootFile(name); }),
                names.end());
    // Names that differ only in case are ordered by their bytes, so the result does not depend on
    // the order of the listing: "b.pem", "B.pem", "a.crt" become "a.crt", "B.pem", "b.pem".
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        const std::string lowerA = asciiLower(a);
        const std::string lowerB = asciiLower(b);
        return lowerA != lowerB ? lowerA < lowerB : a < b;
    });
    return names;
}

std::string adminOnlyNotice(AdminOnly verdict, bool folder, std::string_view path) {
    const std::string where(path);
    switch (verdict) {
    case AdminOnly::yes:
        return {};
    case AdminOnly::ownerNotAdmin:
        // The literal is split after \xBC because the following "be" are hexadecimal digits and
        // would be read as part of the escape.
        return folder ? "Ordner der Stammzertifikate \xC3\xBC"
                        "bersprungen, sein Besitzer ist kein "
                        "Administrator: " +
                            where
                      : "Stammzertifikat \xC3\xBC"
                        "bersprungen, der Besitzer der Datei ist kein "
                        "Administrator: " +
                            where;
    case AdminOnly::othersMayChange:
        break;
    }
    return folder ? "Ordner der Stammzertifikate \xC3\xBC"
                    "bersprungen, ihn d\xC3\xBCrfen auch "
                    "Benutzer ohne Administratorrechte \xC3\xA4ndern: " +
                        where
                  : "Stammzertifikat \xC3\xBC"
                    "bersprungen, die Datei d\xC3\xBCrfen auch Benutzer "
                    "ohne Administratorrechte \xC3\xA4ndern: " +
                        where;
}

namespace {

// Returns the line that skips the folder (folder true) or file at path for what accessOf tells
// of it; empty when administrators alone may change it.
std::string refusalOf(std::string_view path, bool folder) {
    const std::string shown = platform::displayPath(path);
    // Rights that cannot be read lead to a refusal as well, so an error never passes for
    // acceptance.
    try {
        return adminOnlyNotice(judgeAccess(accessOf(path)), folder, shown);
    } catch (const Error& error) {
        return (folder ? "Ordner der Stammzertifikate \xC3\xBC"
                         "bersprungen, seine Rechte lassen "
                         "sich nicht lesen: "
                       : "Stammzertifikat \xC3\xBC"
                         "bersprungen, die Rechte der Datei lassen sich "
                         "nicht lesen: ") +
               shown + ": " + error.message();
    }
}

} // namespace

std::string rootsFolderRefusal(std::string_view directory) {
    // The parent comes first because whoever may change it could replace the folder itself,
    // whatever the folder's own rights are.
    std::string refusal = refusalOf(directoryPart(directory), true);
    return refusal.empty() ? refusalOf(directory, true) : refusal;
}

std::string rootFileRefusal(std::string_view file) {
    return refusalOf(file, false);
}

std::string loadCaBundle(std::string_view programDirectory, std::string_view pathVariable,
                         char separator, const FileProbe& exists, const BundleLoader& load) {
    const std::string besideProgram = joinPath(programDirectory, "cacert.pem");
    if (exists(besideProgram)) {
        // A bundle beside the program settles the search: if it exists but does not load, the
        // result is empty and PATH is not tried.
        return load(besideProgram) ? besideProgram : std::string();
    }
    for (std::string_view entry : splitAt(pathVariable, separator)) {
        // PATH entries may be quoted. The length test keeps a single quote character from matching
        // as both the opening and the closing one.
        if (entry.size() >= 2 && entry.front() == '"' && entry.back() == '"') {
            entry = entry.substr(1, entry.size() - 2);
        }
        // Tested after the quotes are removed, so that an entry of just two quotes is skipped too.
        if (entry.empty()) {
            continue;
        }
        const std::string candidate = joinPath(entry, "cacert.pem");
        // Unlike the bundle beside the program, one that fails to load here only moves the search
        // on to the next entry.
        if (exists(candidate) && load(candidate)) {
            return candidate;
        }
    }
    return {};
}

} // namespace telmorax::downloader
