#include "veri/cleanup.h"

#include "core/errors.h"
#include "core/paths.h"
#include "core/progress_log.h"
#include "hashVergleich/hash_list.h"
#include "platform/file_identity.h"
#include "platform/file_names.h"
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

// Returns true when the list names the file name as the file system compares names.
bool named(const SignatureList& list, std::string_view name) {
    for (const SignatureEntry& entry : list) {
        if (platform::sameFileName(entry.Dateiname, name)) {
            return true;
        }
    }
    return false;
}

// Returns true when the hash list of directory names the file name there: an entry whose file,
// joined with directory as the hash list's check joins it, lies directly in directory.
bool inHashList(const hashVergleich::HashList& hashList, std::string_view directory,
                std::string_view name) {
    const std::string here = normalizePath(directory);
    for (const auto& entry : hashList) {
        const std::string file = joinPath(directory, entry.first);
        if (directoryPart(file) == here && platform::sameFileName(fileNamePart(file), name)) {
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

// Returns true when a directory entry's name may be a candidate at all: a name holding a
// separator or a colon would, joined with the directory, point elsewhere (natively a backslash
// is an ordinary character of a file name).
bool plainName(std::string_view name) {
    return name.find_first_of("\\/:") == std::string_view::npos;
}

void cleanUp(std::string_view programFile, const SignatureList& list, LogSink& log,
             bool reportOnly) {
    const std::string directory(directoryPart(programFile));
    const hashVergleich::HashList hashList =
        hashVergleich::readHashList(directory + "\\hash_liste.txt");
    if (!hashVergleich::hashListMatches(directory, hashList)) {
        return;
    }
    // Nothing is deleted on thin evidence: a hash list naming no file proves no installation,
    // and an empty signature list names no current file.
    if (hashList.empty()) {
        logLine(log, "Keine Bereinigung alter Versionen: hash_liste.txt nennt keine Datei.");
        return;
    }
    if (list.empty()) {
        logLine(log, "Keine Bereinigung alter Versionen: die Signaturliste ist leer.");
        return;
    }
    std::vector<std::string> outdated;
    for (const std::string& name : platform::listDirectory(directory)) {
        if (!plainName(name)) {
            continue;
        }
        const std::string path = joinPath(directory, name);
        if (path == programFile || !isProgramFile(path) || named(list, name) ||
            inHashList(hashList, directory, name) || !platform::isFile(path) ||
            platform::isLoadedModule(path)) {
            continue;
        }
        outdated.push_back(path);
    }
    if (reportOnly) {
        for (const std::string& path : outdated) {
            logLine(log, "W\xC3\xBCrde l\xC3\xB6schen: " + path);
        }
        return;
    }
    for (const std::string& path : outdated) {
        logLine(log, "L\xC3\xB6sche: " + path);
        deleteOutdated(path);
    }
    logLine(log, "Alte Versionen bereinigt.");
}

} // namespace

void cleanupOldVersionsOf(std::string_view programFile, const SignatureList& list, LogSink& log,
                          bool reportOnly) noexcept {
    try {
        cleanUp(programFile, list, log, reportOnly);
    } catch (const Error& error) {
        logLine(log, "Fehler beim bereinigen alter Versionen: " + error.message());
    }
}

void cleanupOldVersions(const RunContext& context, bool reportOnly) noexcept {
    LogSink& log = context.log();
    try {
        cleanupOldVersionsOf(platform::programPath(), context.heldList(), log, reportOnly);
    } catch (const Error& error) {
        logLine(log, "Fehler beim bereinigen alter Versionen: " + error.message());
    }
}

} // namespace telmorax::veri
