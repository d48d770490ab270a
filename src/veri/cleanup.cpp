#include "veri/cleanup.h"

#include "core/errors.h"
#include "core/paths.h"
#include "core/progress_log.h"
#include "hashVergleich/hash_list.h"
#include "platform/file_identity.h"
#include "platform/filesystem.h"
#include "platform/system_error.h"

#include <algorithm>
#include <set>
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

// Adds the identity of the file at path to kept, when something is there.
void keepFileAt(std::vector<platform::FileIdentity>& kept, std::string_view path) {
    if (const std::optional<platform::FileIdentity> identity = platform::fileIdentity(path)) {
        kept.push_back(*identity);
    }
}

// Returns the identities of the files that stay whatever the list says of them: the program
// and the modules loaded into the process, and the files that the hash list and the signature
// list name beside the program, each opened through its name as written there (joined with the
// directory as the hash list's check joins it).
std::vector<platform::FileIdentity> keptFiles(std::string_view programFile,
                                              std::string_view directory,
                                              const hashVergleich::HashList& hashList,
                                              const lists::SignatureList& list) {
    std::vector<platform::FileIdentity> kept = platform::loadedModuleIdentities();
    keepFileAt(kept, programFile);
    for (const auto& entry : hashList) {
        keepFileAt(kept, joinPath(directory, entry.first));
    }
    std::set<std::string_view> names; // a name of several entries (years, languages) once
    for (const lists::SignatureEntry& entry : list) {
        if (names.insert(entry.Dateiname).second) {
            keepFileAt(kept, joinPath(directory, entry.Dateiname));
        }
    }
    return kept;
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

void cleanUp(std::string_view programFile, const lists::SignatureList& list, LogSink& log,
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
    const std::vector<platform::FileIdentity> kept =
        keptFiles(programFile, directory, hashList, list);
    std::vector<DirectoryEntry> entries;
    for (const std::string& name : platform::listDirectory(directory)) {
        DirectoryEntry entry{name, false, std::nullopt};
        if (plainName(name) && isProgramFile(name)) {
            const std::string path = joinPath(directory, name);
            entry.regularFile = platform::isFile(path);
            entry.identity = platform::fileIdentity(path);
        }
        entries.push_back(std::move(entry));
    }
    std::vector<std::string> outdated;
    for (const std::string& name : outdatedEntries(entries, kept)) {
        outdated.push_back(joinPath(directory, name));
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

std::vector<std::string> outdatedEntries(const std::vector<DirectoryEntry>& entries,
                                         std::vector<platform::FileIdentity> kept) {
    std::sort(kept.begin(), kept.end());
    std::vector<std::string> outdated;
    for (const DirectoryEntry& entry : entries) {
        if (entry.regularFile && plainName(entry.name) && isProgramFile(entry.name) &&
            entry.identity && !std::binary_search(kept.begin(), kept.end(), *entry.identity)) {
            outdated.push_back(entry.name);
        }
    }
    return outdated;
}

void cleanupOldVersionsOf(std::string_view programFile, const lists::SignatureList& list,
                          LogSink& log, bool reportOnly) noexcept {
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
