#include "veri/update_run.h"

#include "core/errors.h"
#include "core/paths.h"
#include "core/progress_log.h"
#include "core/text.h"
#include "downloader/download.h"
#include "platform/filesystem.h"
#include "platform/system_error.h"
#include "veri/cleanup.h"
#include "veri/concurrent_digest.h"
#include "veri/destination_lock.h"
#include "veri/digest_text.h"
#include "veri/keccak256.h"
#include "veri/run_context.h"
#include "veri/signature.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <new>
#include <optional>
#include <set>
#include <vector>

namespace telmorax::veri {
namespace {

// The state of one run beyond its report: the directories already swept for leftovers.
struct RunState {
    std::set<std::string> sweptDirectories;
};

// Removes, once per directory and run, what earlier runs left in directory: temporary files of
// runs that were killed while writing, and old files moved aside that nothing holds any more.
// Never a file of a live run, never a file of another name.
void removeLeftoversOnce(RunState& state, const std::string& directory) noexcept {
    try {
        if (state.sweptDirectories.insert(directory).second && platform::isDirectory(directory)) {
            platform::removeLeftovers(directory);
        }
    } catch (...) {
        // A leftover that stays does not stop the update.
    }
}

// Returns the deepest existing directory on the way from the destination to directory (the
// directory itself when it exists; empty when none is known to exist, the current directory of
// an empty destination included): where a download waits for its check while its own directory
// is not made yet. Looked for from the destination down, so that an entry whose directories do
// not exist costs one look however deep it is.
std::string nearestExistingDirectory(std::string_view destination, const std::string& directory) {
    const std::string top = normalizePath(destination);
    std::string deepest;
    std::size_t end = 0; // where the walk down begins
    if (!top.empty()) {
        const bool below = directory.size() > top.size() &&
                           directory.compare(0, top.size(), top) == 0 &&
                           (top.back() == '\\' || directory[top.size()] == '\\');
        if (!below || !platform::isDirectory(top)) {
            return platform::isDirectory(directory) ? directory : std::string();
        }
        deepest = top;
        end = top.size();
    } else if (isAbsolutePath(directory)) {
        return platform::isDirectory(directory) ? directory : std::string();
    }
    while (end < directory.size()) {
        end = directory.find('\\', end + 1);
        std::string candidate = directory.substr(0, end);
        if (!platform::isDirectory(candidate)) {
            break;
        }
        deepest = std::move(candidate);
    }
    return deepest;
}

// Where the content of one download goes while it arrives: a temporary file (in the target's
// directory, or its nearest existing ancestor), or, when none can be made there, memory, to be
// written through replaceFile after the check. A failed write of the temporary file is kept as
// the outcome of the write, reported only after the check.
class ArrivingContent {
public:
    explicit ArrivingContent(const std::string& stagingDirectory) {
        if (!stagingDirectory.empty()) {
            try {
                staged_.emplace(stagingDirectory);
                return;
            } catch (const OSError&) {
                // No temporary file there: the content waits in memory.
            }
        }
        inMemory_ = true;
    }

    void take(std::string_view piece) {
        digest_.update(piece);
        if (inMemory_) {
            memory_.append(piece);
        } else if (staged_ && !writeError_) {
            try {
                staged_->write(piece);
            } catch (const Error& error) {
                writeError_ = error.message();
                staged_.reset(); // the temporary file goes at once
            }
        }
    }

    // Returns the digest text of all content taken.
    std::string digestText() { return veri::digestText(digest_.finish()); }

    // Puts the checked content in the place of target and returns how; raises the write's error
    // (FileInUseError when another process holds the old file).
    platform::Replacement install(const std::string& target) {
        if (writeError_) {
            throw OSError(*writeError_);
        }
        if (inMemory_) {
            platform::replaceFile(target, memory_);
            return platform::Replacement::direct;
        }
        return staged_->commit(target);
    }

private:
    ConcurrentDigest digest_;
    std::optional<platform::StagedFile> staged_;
    std::optional<std::string> writeError_;
    bool inMemory_ = false;
    std::string memory_;
};

// Fetches one entry as it arrives into a temporary file, verifies the content and only then
// puts it in place; a write error is logged on the spot. An error status of the server for the
// file fails the entry; any other failure of the download is tried once more over a new
// connection and then raised. Returns what became of the entry.
EntryOutcome fetchAndInstall(RunContext& context, RunState& state, std::string_view destination,
                             const SignatureEntry& entry, const std::string& target) {
    LogSink& log = context.log();
    const std::string directory(directoryPart(target));
    const std::string staging = nearestExistingDirectory(destination, directory);
    if (!staging.empty()) {
        removeLeftoversOnce(state, staging);
    }
    for (int attempt = 0;; ++attempt) {
        ArrivingContent content(staging);
        try {
            downloader::downloadTo(context.fetch(), serverPath(entry),
                                   [&content](std::string_view piece) { content.take(piece); });
        } catch (const downloader::ErrorStatusError& error) {
            logLine(log, "Datei konnte nicht geladen werden: " + entry.Dateiname + " (HTTP " +
                             error.statusText() + ", " + error.url() + ")");
            return EntryOutcome::downloadFailed;
        } catch (const CancelledError&) {
            throw;
        } catch (const Error&) {
            if (attempt > 0) {
                throw;
            }
            // The connection failed (refused, reset, cut short, TLS): once more, over a new one.
            context.fetch().closeConnection();
            continue;
        }
        const std::string digest = content.digestText();
        if (!verifySignature(context.publicKey(), digest, entry.Signatur, log)) {
            logLine(log, "Fehler: " + entry.Dateiname + " Signatur falsch!");
            logLine(log, "Signatur: " + entry.Signatur);
            logLine(log, "Hash: " + digest);
            logLine(log, entry.Sprache + "  " + std::to_string(entry.Jahr));
            return EntryOutcome::signatureWrong;
        }
        if (!directory.empty() && !platform::isDirectory(directory)) {
            try {
                platform::createDirectories(directory);
            } catch (const OSError& error) {
                if (error.code() != platform::errorAlreadyExists) {
                    throw;
                }
                // A file where a folder of the entry must be: this entry fails, the run goes on.
                logLine(log, "Fehler beim Schreiben: Ordner kann nicht angelegt werden, dort "
                             "liegt eine Datei: " +
                                 platform::displayPath(directory));
                return EntryOutcome::writeFailed;
            }
        }
        try {
            const platform::Replacement how = content.install(target);
            logLine(log, "Datei ersetzt/angelegt " + entry.Dateiname);
            if (how == platform::Replacement::oldMovedAside) {
                logLine(log, "Alte Datei noch in Verwendung, die neue Version wirkt nach einem "
                             "Neustart von Allplan: " +
                                 entry.Dateiname);
            }
            return EntryOutcome::written;
        } catch (const platform::FileInUseError&) {
            logLine(log, fileInUseLine(target));
            return EntryOutcome::inUse;
        } catch (const Error& error) {
            logLine(log, "Fehler beim Schreiben: " + error.message());
            return EntryOutcome::writeFailed;
        }
    }
}

// Returns the number of entries of the year and language: those the run goes through.
std::int64_t entriesOfRun(const SignatureList& list, std::int64_t year, std::string_view language) {
    std::int64_t count = 0;
    for (const SignatureEntry& entry : list) {
        if (entry.Jahr == year && entry.Sprache == language) {
            ++count;
        }
    }
    return count;
}

bool hasEntryOfYear(const SignatureList& list, std::int64_t year) {
    for (const SignatureEntry& entry : list) {
        if (entry.Jahr == year) {
            return true;
        }
    }
    return false;
}

// Returns the languages of the list's entries of year, each once, in the order of the list.
std::vector<std::string> languagesOfYear(const SignatureList& list, std::int64_t year) {
    std::vector<std::string> languages;
    for (const SignatureEntry& entry : list) {
        if (entry.Jahr == year &&
            std::find(languages.begin(), languages.end(), entry.Sprache) == languages.end()) {
            languages.push_back(entry.Sprache);
        }
    }
    return languages;
}

// How long a run waits for another run of the same destination to end.
constexpr auto destinationLockWait = std::chrono::seconds(5);

} // namespace

bool fileWritable(std::string_view path) {
    return !platform::isFile(path) || platform::canOpenForAppend(path);
}

bool targetsWritable(const RunContext& context, std::string_view destination, std::int64_t year) {
    LogSink& log = context.log();
    const std::string programName(fileNamePart(platform::programPath()));
    bool result = false;
    bool failed = false;
    for (const SignatureEntry& entry : context.heldList()) {
        try {
            if (entry.Dateiname == programName || entry.Jahr != year || !entryAllowed(entry)) {
                continue;
            }
            if (fileWritable(targetPath(destination, entry))) {
                result = !failed;
            } else {
                logLine(log, "Datei ist nicht schreibbar: " + entry.Dateiname);
                failed = true;
                result = false;
            }
        } catch (const Error& error) {
            logLine(log, std::string(unexpectedErrorLine) + error.message());
            failed = true;
            result = false;
        }
    }
    return result;
}

std::string fileInUseLine(std::string_view target) {
    return "Datei in Verwendung und nicht ersetzbar, bitte Allplan (oder das Programm, das sie "
           "ge\xC3\xB6"
           "ffnet hat) schlie\xC3\x9F"
           "en und die Installation wiederholen: " +
           platform::displayPath(target);
}

std::string destinationBusyLine(std::string_view destination) {
    return "Eine andere Installation in dieses Verzeichnis l\xC3\xA4uft bereits: " +
           platform::displayPath(destination);
}

std::string nothingToInstallLine(const SignatureList& list, std::int64_t year,
                                 std::string_view language) {
    std::string line = "Die Signaturliste enth\xC3\xA4lt keine Dateien f\xC3\xBCr das Jahr " +
                       std::to_string(year) + " und die Sprache " + std::string(language) + ".";
    const std::vector<std::string> languages = languagesOfYear(list, year);
    if (!languages.empty()) {
        line += " Sprachen der Dateien dieses Jahres: ";
        for (std::size_t i = 0; i < languages.size(); ++i) {
            line += (i == 0 ? "" : ", ") + languages[i];
        }
        line += ".";
    }
    return line;
}

std::string fileDigestText(std::string_view path) {
    Keccak256 digest;
    platform::readFileInPieces(path, [&digest](std::string_view piece) { digest.update(piece); });
    return digestText(digest.finish());
}

std::int64_t check(RunContext& context, std::string_view destination, std::string_view language,
                   std::int64_t year, bool checkOnly, bool installMode, RunReport& report,
                   const RunControl& control) {
    report = RunReport{};
    LogSink& log = context.log();
    const SignatureList& list = context.heldList();
    const std::int64_t count = entriesOfRun(list, year, language);
    if (installMode && count == 0) {
        // An install that would install nothing is no success.
        const std::string message = nothingToInstallLine(list, year, language);
        logLine(log, message);
        throw ValueError(message);
    }
    // One run per destination: a second one waits for the first a while, then gives up. A run
    // that only reports writes nothing and takes no lock.
    std::optional<platform::FileLock> lock;
    const std::string stateDirectory(directoryPart(context.settings().listStateFile));
    if (!checkOnly && !stateDirectory.empty()) {
        bool asked = false;
        try {
            lock = lockDestination(stateDirectory, destination, destinationLockWait);
            asked = true;
        } catch (const OSError& error) {
            // Without the lock file (a state directory that cannot be written) the run goes on,
            // as it would have before there was a lock.
            logLine(log, "Die Sperre des Zielverzeichnisses konnte nicht angelegt werden: " +
                             error.message());
        }
        if (asked && !lock) {
            const std::string message = destinationBusyLine(destination);
            logLine(log, message);
            throw DestinationBusyError(message);
        }
    }
    if (!targetsWritable(context, destination, year) && !checkOnly) {
        if (!hasEntryOfYear(list, year)) {
            logLine(log, "Die Signaturliste enth\xC3\xA4lt keine Dateien f\xC3\xBCr das Jahr " +
                             std::to_string(year) + ".");
        }
        const std::string message = "Kein Schreibzugriff auf: " + std::string(destination);
        logLine(log, message);
        throw ValueError(message);
    }
    const downloader::ScopedStopFlag watching(context.fetch(), control.stop);
    const std::string program = platform::programPath();
    RunState state;
    std::int64_t number = 0;
    const auto stopHere = [&](std::int64_t handled) {
        report.cancelled = true;
        const std::string message = cancelledLine(handled, count);
        logLine(log, message);
        throw ValueError(message);
    };
    for (const SignatureEntry& entry : list) {
        if (entry.Jahr != year || entry.Sprache != language) {
            continue;
        }
        if (control.stopRequested()) {
            stopHere(number);
        }
        ++number;
        if (control.entryStarting) {
            control.entryStarting(number, count);
        }
        const std::string relative = entryRelativePath(entry);
        const auto record = [&](EntryOutcome outcome, std::string target = {}) {
            report.entries.push_back({relative, outcome, std::move(target)});
        };
        if (!entryAllowed(entry)) {
            logLine(log, "Eintrag au\xC3\x9F"
                         "erhalb des Zielverzeichnisses abgelehnt: " +
                             relative);
            record(EntryOutcome::refused);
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
            ++report.total;
            const std::string target = targetPath(destination, entry);
            if (!checkOnly) {
                // Old files moved aside at an earlier run go once nothing holds them.
                removeLeftoversOnce(state, std::string(directoryPart(target)));
            }
            const auto fetched = [&]() {
                const EntryOutcome outcome =
                    fetchAndInstall(context, state, destination, entry, target);
                record(outcome, outcome == EntryOutcome::inUse ? target : std::string());
            };
            if (platform::isFile(target)) {
                if (target == program) {
                    record(EntryOutcome::current);
                    continue;
                }
                if (verifySignature(context.publicKey(), fileDigestText(target), entry.Signatur,
                                    log)) {
                    logLine(log, "Datei ist aktuell: " + entry.Dateiname, LogColour::green);
                    record(EntryOutcome::current);
                    continue;
                }
                if (checkOnly) {
                    record(EntryOutcome::wouldBeWritten);
                } else {
                    fetched();
                }
                ++report.changed;
                logLine(log, "neuere Datei vorhanden: " + entry.Dateiname, LogColour::cyan);
            } else {
                logLine(log, "Datei nicht vorhanden: " + entry.Dateiname, LogColour::magenta);
                if (checkOnly) {
                    record(EntryOutcome::wouldBeWritten);
                } else {
                    fetched();
                }
                ++report.changed;
            }
        } catch (const CancelledError&) {
            stopHere(number - 1); // the transfer at hand ended; its target stays as it was
        } catch (const Error& error) {
            logLine(log, std::string(unexpectedErrorLine) + error.message());
            throw ValueError(unexpectedErrorLine);
        } catch (const std::bad_alloc&) {
            logLine(log, std::string(unexpectedErrorLine) + "not enough memory");
            throw ValueError(unexpectedErrorLine);
        }
    }
    logLine(log, std::string(54, '-'));
    logLine(log, "Dateien gesamt: " + std::to_string(report.total) +
                     (checkOnly ? "   update vorhanden f\xC3\xBCr: " : "   ge\xC3\xA4ndert: ") +
                     std::to_string(report.changed));
    report.ranToTheEnd = true;
    if (const std::int64_t failures = report.failures(); failures > 0) {
        const std::string message = failuresLine(failures);
        logLine(log, message);
        throw ValueError(message);
    }
    if (!installMode) {
        cleanupOldVersions(context, checkOnly);
    }
    return report.changed;
}

std::int64_t check(RunContext& context, std::string_view destination, std::string_view language,
                   std::int64_t year, bool checkOnly, bool installMode) {
    RunReport report;
    return check(context, destination, language, year, checkOnly, installMode, report);
}

} // namespace telmorax::veri
