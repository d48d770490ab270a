#include "veri/update_run.h"

#include "core/errors.h"
#include "core/paths.h"
#include "core/progress_log.h"
#include "core/text.h"
#include "downloader/download.h"
#include "platform/filesystem.h"
#include "veri/cleanup.h"
#include "veri/digest_text.h"
#include "veri/signature.h"

namespace telmorax::veri {
namespace {

constexpr const char* unexpectedError = "Ein unerwarteter Fehler ist aufgetreten.";

std::string joinedComponents(std::initializer_list<std::string_view> parts) {
    std::string joined;
    for (const std::string_view part : parts) {
        if (part.empty()) {
            continue;
        }
        if (!joined.empty()) {
            joined += '\\';
        }
        joined += part;
    }
    return joined;
}

// Removes what an earlier run that was killed while writing target may have left beside it: the
// temporary files of its atomic replacement (<name>.telmorax-<pid>-<n>.tmp).
void removeStaleTemporaries(const std::string& target) noexcept {
    try {
        const std::string prefix = std::string(fileNamePart(target)) + ".telmorax-";
        const std::string_view directory = directoryPart(target);
        for (const std::string& name :
             platform::listDirectory(directory.empty() ? "." : directory)) {
            if (name.size() > prefix.size() + 4 && name.compare(0, prefix.size(), prefix) == 0 &&
                name.compare(name.size() - 4, 4, ".tmp") == 0) {
                platform::deleteFile(joinPath(directory, name));
            }
        }
    } catch (const Error&) {
        // A leftover that cannot be removed does not stop the update.
    }
}

// Fetches one entry, verifies the content and writes it; a write error is logged on the spot.
void fetchAndInstall(const SignatureEntry& entry, const std::string& target) {
    const std::string content = downloader::download(serverPath(entry));
    const std::string digest = digestText(content);
    if (!verifySignature(digest, entry.Signatur)) {
        logLine("Fehler: " + entry.Dateiname + " Signatur falsch!");
        logLine("Signatur: " + entry.Signatur);
        logLine("Hash: " + digest);
        logLine(entry.Sprache + "  " + std::to_string(entry.Jahr));
        return;
    }
    const std::string_view directory = directoryPart(target);
    if (!directory.empty() && !platform::isDirectory(directory)) {
        platform::createDirectories(directory);
    }
    removeStaleTemporaries(target);
    try {
        platform::replaceFile(target, content);
        logLine("Datei ersetzt/angelegt " + entry.Dateiname);
    } catch (const Error& error) {
        logLine("Fehler beim Schreiben: " + error.message());
    }
}

} // namespace

std::string targetPath(std::string_view destination, const SignatureEntry& entry) {
    return normalizePath(
        joinedComponents({destination, entry.Ort, entry.Unterverzeichnis, entry.Dateiname}));
}

std::string serverPath(const SignatureEntry& entry) {
    return normalizePath(joinedComponents({entry.Speicherort, entry.Dateiname}));
}

bool staysInsideDestination(const SignatureEntry& entry) {
    const std::string relative =
        joinedComponents({entry.Ort, entry.Unterverzeichnis, entry.Dateiname});
    if (relative.find(':') != std::string::npos || isAbsolutePath(relative)) {
        return false;
    }
    const std::string normalized = normalizePath(relative);
    return normalized != ".." && normalized.rfind("..\\", 0) != 0;
}

bool fileWritable(std::string_view path) {
    return !platform::isFile(path) || platform::canOpenForAppend(path);
}

bool targetsWritable(std::string_view destination, std::int64_t year) {
    const std::string programName(fileNamePart(platform::programPath()));
    bool result = false;
    bool failed = false;
    for (const SignatureEntry& entry : heldSignatureList()) {
        try {
            if (entry.Dateiname == programName || entry.Jahr != year ||
                !staysInsideDestination(entry)) {
                continue;
            }
            if (fileWritable(targetPath(destination, entry))) {
                result = !failed;
            } else {
                logLine("Datei ist nicht schreibbar: " + entry.Dateiname);
                failed = true;
                result = false;
            }
        } catch (const Error& error) {
            logLine(std::string(unexpectedError) + error.message());
            failed = true;
            result = false;
        }
    }
    return result;
}

std::string fileDigestText(std::string_view path) {
    return digestText(platform::readWholeFile(path));
}

std::int64_t check(std::string_view destination, std::string_view language, std::int64_t year,
                   bool checkOnly, bool installMode) {
    if (!targetsWritable(destination, year) && !checkOnly) {
        const std::string message = "Kein Schreibzugriff auf: " + std::string(destination);
        logLine(message);
        throw ValueError(message);
    }
    const std::string program = platform::programPath();
    std::int64_t total = 0;
    std::int64_t changed = 0;
    for (const SignatureEntry& entry : heldSignatureList()) {
        if (entry.Jahr != year || entry.Sprache != language) {
            continue;
        }
        if (!staysInsideDestination(entry)) {
            logLine("Eintrag au\xC3\x9F"
                    "erhalb des Zielverzeichnisses abgelehnt: " +
                    joinedComponents({entry.Ort, entry.Unterverzeichnis, entry.Dateiname}));
            continue;
        }
        try {
            if (!platform::isDirectory(destination)) {
                if (!installMode) {
                    continue;
                }
                if (!checkOnly) {
                    platform::createDirectories(destination);
                }
            }
            ++total;
            const std::string target = targetPath(destination, entry);
            if (platform::isFile(target)) {
                if (target == program) {
                    continue;
                }
                if (verifySignature(fileDigestText(target), entry.Signatur)) {
                    logLine("Datei ist aktuell: " + entry.Dateiname, LogColour::green);
                    continue;
                }
                if (!checkOnly) {
                    fetchAndInstall(entry, target);
                }
                ++changed;
                logLine("neuere Datei vorhanden: " + entry.Dateiname, LogColour::cyan);
            } else {
                logLine("Datei nicht vorhanden: " + entry.Dateiname, LogColour::magenta);
                if (!checkOnly) {
                    fetchAndInstall(entry, target);
                }
                ++changed;
            }
        } catch (const Error& error) {
            logLine(std::string(unexpectedError) + error.message());
            throw ValueError(unexpectedError);
        }
    }
    logLine(std::string(54, '-'));
    logLine("Dateien gesamt: " + std::to_string(total) +
            (checkOnly ? "   update vorhanden f\xC3\xBCr: " : "   ge\xC3\xA4ndert: ") +
            std::to_string(changed));
    if (!installMode) {
        cleanupOldVersions();
    }
    return changed;
}

} // namespace telmorax::veri
