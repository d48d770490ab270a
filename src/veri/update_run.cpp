#include "veri/update_run.h"

#include "core/cause_log.h"
#include "core/errors.h"
#include "core/paths.h"
#include "core/progress_log.h"
#include "core/text.h"
#include "platform/filesystem.h"
#include "signature/digest_text.h"
#include "signature/keccak256.h"
#include "signature/signature.h"
#include "veri/cleanup.h"
#include "veri/destination_lock.h"
#include "veri/entry_install.h"
#include "veri/fetch_pool.h"
#include "veri/local_check.h"
#include "veri/progress_meter.h"
#include "veri/run_context.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <new>
#include <optional>
#include <set>
#include <vector>

namespace telmorax::veri {
namespace {

// Returns the line of an error that the run did not expect: the fixed line followed by the
// error's message, or the fixed line alone when the message is that line (a download that
// reported its failure already and raised it with that message).
std::string unexpectedErrorText(const Error& error) {
    std::string line(unexpectedErrorLine);
    if (error.message() != line) {
        line += error.message();
    }
    return line;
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

// The work of a run done ahead of the entries' turns: the check of the local files side by side,
// and the downloads of the files found missing or outdated side by side in the fetch pool. Each
// entry's lines are still written, and its file put in place, at its turn. An entry whose target
// an earlier entry of the run names too is left to its turn (it must see what the earlier one
// wrote), as is every entry whose planning raised.
struct AheadWork {
    std::vector<std::optional<std::size_t>> localOf; // per entry of the run: its local check
    std::vector<std::optional<std::size_t>> fetchOf; // per entry of the run: its pool job
    std::vector<LocalCheckResult> locals;
    std::unique_ptr<FetchPool> pool;
};

// Returns the key under which two targets of one run count as one file (conservatively: ASCII
// letters without regard to case, as on Windows).
std::string sameTargetKey(std::string_view target) {
    std::string key(target);
    for (char& c : key) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return key;
}

// Plans and begins the work ahead for the entries of the run (list order); leaves everything to
// the turns when the destination is not there.
AheadWork planAhead(RunContext& context, const std::vector<const SignatureEntry*>& entries,
                    std::string_view destination, bool checkOnly, bool installMode,
                    const std::string& program, SweptDirectories& swept,
                    const RunControl& control, ProgressMeter& meter) {
    AheadWork ahead;
    ahead.localOf.resize(entries.size());
    ahead.fetchOf.resize(entries.size());
    const settings::RunParallelism parallel = context.parallelism();
    try {
        if (!platform::isDirectory(destination)) {
            if (!installMode || checkOnly) {
                return ahead;
            }
            // The first entry's turn would make it: made now, so that downloads wait beside it.
            platform::createDirectories(destination);
        }
    } catch (const Error&) {
        return ahead; // the first entry's turn meets the failure
    }
    std::set<std::string> seen;
    std::vector<LocalCheckJob> localJobs;
    std::vector<std::size_t> localEntry;
    std::vector<bool> fetchWanted(entries.size(), false);
    std::vector<std::string> targets(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const SignatureEntry& entry = *entries[i];
        try {
            if (!entryAllowed(entry)) {
                continue;
            }
            targets[i] = targetPath(destination, entry);
            if (!seen.insert(sameTargetKey(targets[i])).second || targets[i] == program) {
                continue;
            }
            if (platform::isFile(targets[i])) {
                ahead.localOf[i] = localJobs.size();
                localJobs.push_back({targets[i], entry.Signatur});
                localEntry.push_back(i);
            } else {
                fetchWanted[i] = !checkOnly;
            }
        } catch (const Error&) {
            // Left to its turn, which meets the same failure.
        }
    }
    ahead.locals =
        checkLocalFiles(localJobs, context.publicKey(), parallel.digestThreads, control.stop);
    for (std::size_t j = 0; j < ahead.locals.size(); ++j) {
        const LocalCheckResult& local = ahead.locals[j];
        if (local.done && !local.error && !local.verified && !checkOnly) {
            fetchWanted[localEntry[j]] = true;
        }
    }
    if (parallel.fetchConnections <= 1 || control.stopRequested()) {
        return ahead;
    }
    std::vector<FetchJob> jobs;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (!fetchWanted[i]) {
            continue;
        }
        try {
            std::string staging = stagingDirectory(destination, targets[i]);
            if (!staging.empty()) {
                removeLeftoversOnce(swept, staging);
            }
            ahead.fetchOf[i] = jobs.size();
            jobs.push_back(
                {entries[i], std::move(staging), meter.watchOf(static_cast<std::int64_t>(i) + 1)});
        } catch (const Error&) {
            ahead.fetchOf[i].reset();
        }
    }
    if (jobs.empty()) {
        return ahead;
    }
    // The pool's connections take the server's place; a server that allows one finds it free.
    context.fetch().closeConnection();
    ahead.pool = std::make_unique<FetchPool>(context.fetch(), std::move(jobs),
                                             parallel.fetchConnections);
    return ahead;
}

// Tells fetch's transfers to watch for the lifetime of the object, then to none.
class ScopedTransferWatch {
public:
    ScopedTransferWatch(downloader::FetchContext& fetch, downloader::TransferWatch* watch) noexcept
        : fetch_(fetch) {
        fetch_.useTransferWatch(watch);
    }
    ~ScopedTransferWatch() { fetch_.useTransferWatch(nullptr); }
    ScopedTransferWatch(const ScopedTransferWatch&) = delete;
    ScopedTransferWatch& operator=(const ScopedTransferWatch&) = delete;

private:
    downloader::FetchContext& fetch_;
};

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
            logLine(log, unexpectedErrorText(error));
            logFurtherCause(log, error);
            failed = true;
            result = false;
        }
    }
    return result;
}

std::string destinationBusyLine(std::string_view destination) {
    return "Eine andere Installation in dieses Verzeichnis l\xC3\xA4uft bereits: " +
           platform::displayPath(destination);
}

std::string nothingToInstallLine(const SignatureList& list, std::int64_t year,
                                 std::string_view language) {
    std::string line = "Die Signaturliste enth\xC3\xA4lt keine Dateien f\xC3\xBCr das Jahr " +
                       std::to_string(year) + " und die Sprache \"" + std::string(language) +
                       "\".";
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
        throw classed(ValueError(message), FailureClass::nothingToInstall);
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
        throw classed(ValueError(message), FailureClass::noWriteAccess);
    }
    const downloader::ScopedStopFlag watching(context.fetch(), control.stop);
    const std::string program = platform::programPath();
    SweptDirectories swept = sweepOfRun(list, destination);
    std::vector<const SignatureEntry*> runEntries;
    for (const SignatureEntry& entry : list) {
        if (entry.Jahr == year && entry.Sprache == language) {
            runEntries.push_back(&entry);
        }
    }
    std::vector<std::string> fileNames;
    fileNames.reserve(runEntries.size());
    for (const SignatureEntry* entry : runEntries) {
        fileNames.push_back(entry->Dateiname);
    }
    ProgressMeter meter(control.progress, fileNames);
    const settings::RunParallelism parallel = context.parallelism();
    AheadWork ahead;
    if (parallel.fetchConnections > 1 || parallel.digestThreads > 1) {
        ahead = planAhead(context, runEntries, destination, checkOnly, installMode, program, swept,
                          control, meter);
    }
    ahead.localOf.resize(runEntries.size());
    ahead.fetchOf.resize(runEntries.size());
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
        meter.turn(number);
        const std::string relative = entryRelativePath(entry);
        const auto record = [&](EntryOutcome outcome, std::string target = {},
                                EntryFailure failure = {}) {
            report.entries.push_back({relative, outcome, std::move(target),
                                      std::move(failure.cause), std::move(failure.statusText)});
        };
        if (!entryAllowed(entry)) {
            logLine(log, "Eintrag au\xC3\x9F"
                         "erhalb des Zielverzeichnisses abgelehnt: " +
                             shownText(relative));
            record(EntryOutcome::refused, {},
                   {"the entry names a path outside the destination", {}});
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
                removeLeftoversOnce(swept, std::string(directoryPart(target)));
            }
            const std::size_t position = static_cast<std::size_t>(number - 1);
            const auto fetched = [&]() {
                std::optional<FetchJobResult> early;
                if (ahead.fetchOf[position] && !control.stopRequested()) {
                    early = ahead.pool->take(*ahead.fetchOf[position], control.stop, log);
                }
                EntryOutcome outcome;
                EntryFailure failure;
                if (early) {
                    early->lines.replayInto(log);
                    if (early->error) {
                        std::rethrow_exception(early->error);
                    }
                    outcome = installFetched(context, early->fetched, entry, target, &failure);
                } else {
                    // Not fetched ahead, or a stop: the fetch at its turn, as one at a time.
                    const ScopedTransferWatch watching(context.fetch(), meter.watchOf(number));
                    outcome =
                        fetchAndInstall(context, swept, destination, entry, target, &failure);
                }
                record(outcome, target, std::move(failure));
            };
            const auto verifiedHere = [&]() {
                if (ahead.localOf[position]) {
                    LocalCheckResult& local = ahead.locals[*ahead.localOf[position]];
                    if (local.done) {
                        local.lines.replayInto(log);
                        if (local.error) {
                            std::rethrow_exception(local.error);
                        }
                        return local.verified;
                    }
                }
                return verifySignature(context.publicKey(), fileDigestText(target),
                                       entry.Signatur, log);
            };
            if (platform::isFile(target)) {
                if (target == program) {
                    record(EntryOutcome::current, target);
                    continue;
                }
                if (verifiedHere()) {
                    logLine(log, "Datei ist aktuell: " + entry.Dateiname, LogColour::green);
                    record(EntryOutcome::current, target);
                    continue;
                }
                if (checkOnly) {
                    record(EntryOutcome::wouldBeWritten, target);
                } else {
                    fetched();
                }
                ++report.changed;
                logLine(log, "neuere Datei vorhanden: " + entry.Dateiname, LogColour::cyan);
            } else {
                logLine(log, "Datei nicht vorhanden: " + entry.Dateiname, LogColour::magenta);
                if (checkOnly) {
                    record(EntryOutcome::wouldBeWritten, target);
                } else {
                    fetched();
                }
                ++report.changed;
            }
        } catch (const CancelledError&) {
            stopHere(number - 1); // the transfer at hand ended; its target stays as it was
        } catch (const Error& error) {
            logLine(log, unexpectedErrorText(error));
            logFurtherCause(log, error);
            // A system error that no download classed is the file system's: no write access.
            throw withCauseOf(ValueError(unexpectedErrorLine), error,
                              dynamic_cast<const OSError*>(&error) != nullptr
                                  ? FailureClass::noWriteAccess
                                  : FailureClass::unknown);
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
