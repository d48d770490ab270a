#include "veri/cleanup.h"

#include "core/errors.h"
#include "core/paths.h"
#include "core/progress_log.h"
#include "hashVergleich/hash_list.h"
#include "platform/filesystem.h"
#include "platform/system_error.h"

#include <vector>

namespace telmorax::veri {
namespace {

bool isProgramFile(std::string_view path) {
    for (const std::string_view extension : {".dll", ".pyd", ".exe"}) {
        if (path.size() >= extension.size() &&
            path.substr(path.size() - extension.size()) == extension) {
            return true;
        }
    }
    return false;
}

bool named(const SignatureList& list, std::string_view name) {
    for (const SignatureEntry& entry : list) {
        if (entry.Dateiname == name) {
            return true;
        }
    }
    return false;
}

// Deletes a file; one that is gone counts as deleted, a refusal is retried once after clearing
// its attributes.
void deleteOutdated(const std::string& path) {
    try {
        platform::deleteFile(path);
    } catch (const OSError& error) {
        if (error.code() == platform::errorFileNotFound ||
            error.code() == platform::errorPathNotFound) {
            return;
        }
        if (error.code() != platform::errorAccessDenied) {
            throw;
        }
        platform::clearReadOnly(path);
        platform::deleteFile(path);
    }
}

void cleanUp(std::string_view programFile, const SignatureList& list) {
    const std::string directory(directoryPart(programFile));
    if (!hashVergleich::hashListMatches(directory, directory + "\\hash_liste.txt")) {
        return;
    }
    std::vector<std::string> outdated;
    for (const std::string& name : platform::listDirectory(directory)) {
        const std::string path = joinPath(directory, name);
        if (path == programFile) {
            continue;
        }
        if (isProgramFile(path) && !named(list, fileNamePart(path))) {
            outdated.push_back(path);
        }
    }
    for (const std::string& path : outdated) {
        logLine("L\xC3\xB6sche: " + path);
        deleteOutdated(path);
    }
    logLine("Alte Versionen bereinigt.");
}

} // namespace

void cleanupOldVersionsOf(std::string_view programFile, const SignatureList& list) noexcept {
    try {
        cleanUp(programFile, list);
    } catch (const Error& error) {
        logLine("Fehler beim bereinigen alter Versionen: " + error.message());
    }
}

void cleanupOldVersions() noexcept {
    try {
        cleanupOldVersionsOf(platform::programPath(), heldSignatureList());
    } catch (const Error& error) {
        logLine("Fehler beim bereinigen alter Versionen: " + error.message());
    }
}

} // namespace telmorax::veri
