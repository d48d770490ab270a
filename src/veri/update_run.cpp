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
#include "veri/busy_wait.h"
#include "veri/cleanup.h"
#include "veri/destination_lock.h"
#include "veri/entry_install.h"
#include "veri/entry_plan.h"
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

bool hasEntryOfYear(const lists::SignatureList& list, std::int64_t year) {
    for (const lists::SignatureEntry& entry : list) {
        if (entry.Jahr == year) {
            return true;
        }
    }
    return false;
}

// Returns the languages of the list's entries of year, each once, in the order of the list.
std::vector<std::string> languagesOfYear(const lists::SignatureList& list, std::int64_t year) {
    std::vector<std::string> languages;
    for (const lists::SignatureEntry& entry : list) {
        if (entry.Jahr == year &&
            std::find(languages.begin(), languages.end(), entry.Sprache) == languages.end()) {
            languages.push_back(entry.Sprache);
        }
    }
    return languages;
}

// How long a run waits for another run of the same destination to end.
constexpr auto destinationLockWait = std::chrono::seconds(5);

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
    for (const lists::SignatureEntry& entry : context.heldList()) {
        try {
            if (entry.Dateiname == programName || entry.Jahr != year ||
                !lists::entryAllowed(entry)) {
                continue;
            }
            if (fileWritable(lists::targetPath(destination, entry))) {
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

std::string nothingToInstallLine(const lists::SignatureList& list, std::int64_t year,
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
    signature::Keccak256 digest;
    platform::readFileInPieces(path, [&digest](std::string_view piece) { digest.update(piece); });
    return signature::digestText(digest.finish());
}

namespace {

// One update run as it goes: what it was asked, its entries' plans, the work begun ahead of their
// turns, and what it remembers across them.
struct Run {
    Run(RunContext& context, std::string_view destination, bool checkOnly, bool installMode,
        RunReport& report, const RunControl& control,
        const std::vector<const lists::SignatureEntry*>& entries)
        : context(context), log(context.log()), destination(destination), checkOnly(checkOnly),
          installMode(installMode), report(report), control(control),
          count(static_cast<std::int64_t>(entries.size())),
          swept(sweepOfRun(context.heldList(), destination)),
          plans(planEntries(entries, destination, platform::programPath())),
          meter(control.progress, fileNamesOf(entries)) {}

    // Returns the Dateiname of each of entries, in their order.
    static std::vector<std::string>
    fileNamesOf(const std::vector<const lists::SignatureEntry*>& entries) {
        std::vector<std::string> names;
        names.reserve(entries.size());
        for (const lists::SignatureEntry* entry : entries) {
            names.push_back(entry->Dateiname);
        }
        return names;
    }

    RunContext& context;
    LogSink& log;
    std::string_view destination;
    bool checkOnly;
    bool installMode;
    RunReport& report;
    const RunControl& control;
    std::int64_t count; // the entries of the run
    SweptDirectories swept;
    std::vector<EntryPlan> plans; // one per entry of the run, in list order
    ProgressMeter meter;
    std::vector<LocalCheckResult> locals; // the local checks ahead, by EntryPlan::localCheck
    std::unique_ptr<FetchPool> pool;      // the downloads ahead, by EntryPlan::fetchJob
    int busyWaits = 0;                    // the run's waits for a busy server
};

// Raises, after logging it, the failure of an install (installMode) for which list holds no entry
// of year and language, the run's entries.
void refuseEmptyInstall(LogSink& log, const lists::SignatureList& list, std::int64_t year,
                        std::string_view language, bool installMode,
                        const std::vector<const lists::SignatureEntry*>& entries) {
    if (installMode && entries.empty()) {
        // An install that would install nothing is no success.
        const std::string message = nothingToInstallLine(list, year, language);
        logLine(log, message);
        throw classed(ValueError(message), FailureClass::nothingToInstall);
    }
}

// Returns the lock of destination: one run per destination, a second one waits for the first a
// while, then gives up (DestinationBusyError, logged). A run that only reports (checkOnly) writes
// nothing and takes no lock; without the lock file the run goes on unlocked.
std::optional<platform::FileLock> lockOfRun(const RunContext& context,
                                            std::string_view destination, bool checkOnly) {
    LogSink& log = context.log();
    std::optional<platform::FileLock> lock;
    const std::string stateDirectory(directoryPart(context.settings().listStateFile));
    if (checkOnly || stateDirectory.empty()) {
        return lock;
    }
    try {
        lock = lockDestination(stateDirectory, destination, destinationLockWait);
    } catch (const OSError& error) {
        // Without the lock file (a state directory that cannot be written) the run goes on, as it
        // would have before there was a lock.
        logLine(log, "Die Sperre des Zielverzeichnisses konnte nicht angelegt werden: " +
                         error.message());
        return lock;
    }
    if (!lock) {
        const std::string message = destinationBusyLine(destination);
        logLine(log, message);
        throw DestinationBusyError(message);
    }
    return lock;
}

// Raises, after logging it, the failure of a run that writes (not checkOnly) when the targets of
// year in destination cannot be written.
void requireWritable(const RunContext& context, std::string_view destination, std::int64_t year,
                     bool checkOnly) {
    if (targetsWritable(context, destination, year) || checkOnly) {
        return;
    }
    LogSink& log = context.log();
    if (!hasEntryOfYear(context.heldList(), year)) {
        logLine(log, "Die Signaturliste enth\xC3\xA4lt keine Dateien f\xC3\xBCr das Jahr " +
                         std::to_string(year) + ".");
    }
    const std::string message = "Kein Schreibzugriff auf: " + std::string(destination);
    logLine(log, message);
    throw classed(ValueError(message), FailureClass::noWriteAccess);
}

// Returns true when the work ahead may begin in the run's destination: it is there, or (an install
// that writes) has been made now, as the first entry's turn would make it, so that downloads wait
// beside it; false when it is missing otherwise or looking at it failed (a turn meets that).
bool destinationReadyAhead(const Run& run) {
    try {
        if (!platform::isDirectory(run.destination)) {
            if (!run.installMode || run.checkOnly) {
                return false;
            }
            platform::createDirectories(run.destination);
        }
        return true;
    } catch (const Error&) {
        return false;
    }
}

// Begins the work ahead of the entries' turns, when the run may do work side by side: the check of
// the local files side by side, then the downloads of the files found missing or outdated side by
// side in the fetch pool. Each entry's lines are still written, and its file put in place, at its
// turn; an entry whose plan is left to its turn gets nothing ahead.
void beginWorkAhead(Run& run) {
    const settings::RunParallelism parallel = run.context.parallelism();
    if ((parallel.fetchConnections <= 1 && parallel.digestThreads <= 1) ||
        !destinationReadyAhead(run)) {
        return;
    }
    std::vector<LocalCheckJob> localJobs;
    std::vector<EntryPlan*> checked;
    std::vector<bool> fetchWanted(run.plans.size(), false);
    for (std::size_t i = 0; i < run.plans.size(); ++i) {
        EntryPlan& plan = run.plans[i];
        const AheadWork work = workAhead(plan, run.checkOnly);
        if (work == AheadWork::digest) {
            plan.localCheck = localJobs.size();
            localJobs.push_back({plan.target, plan.entry->Signatur});
            checked.push_back(&plan);
        }
        fetchWanted[i] = work == AheadWork::fetch;
    }
    run.locals = checkLocalFiles(localJobs, run.context.publicKey(), parallel.digestThreads,
                                 run.control.stop);
    for (std::size_t j = 0; j < run.locals.size(); ++j) {
        const LocalCheckResult& local = run.locals[j];
        if (workAfterCheck(local.done, local.error != nullptr, local.verified, run.checkOnly) ==
            AheadWork::fetch) {
            fetchWanted[static_cast<std::size_t>(checked[j] - run.plans.data())] = true;
        }
    }
    if (parallel.fetchConnections <= 1 || run.control.stopRequested()) {
        return;
    }
    std::vector<FetchJob> jobs;
    for (std::size_t i = 0; i < run.plans.size(); ++i) {
        EntryPlan& plan = run.plans[i];
        if (!fetchWanted[i]) {
            continue;
        }
        try {
            std::string staging = stagingDirectory(run.destination, plan.target);
            if (!staging.empty()) {
                removeLeftoversOnce(run.swept, staging);
            }
            plan.fetchJob = jobs.size();
            jobs.push_back({plan.entry, std::move(staging),
                            run.meter.watchOf(static_cast<std::int64_t>(i) + 1)});
        } catch (const Error&) {
            plan.fetchJob.reset();
        }
    }
    if (jobs.empty()) {
        return;
    }
    // Over HTTP/2 the lanes are streams of the connection that fetched the list, as many as the
    // server allows in flight; over HTTP/1.1 each lane has a connection of its own, and the pool's
    // connections take the server's place (a server that allows one finds it free).
    const std::uint32_t streams = run.context.fetch().sharedStreams();
    run.context.fetch().closeConnection();
    run.pool = std::make_unique<FetchPool>(
        run.context.fetch(), std::move(jobs),
        streams > 0 ? static_cast<int>(streams) : parallel.fetchConnections);
}

// Records the outcome of plan's entry in the run's report.
void record(Run& run, const EntryPlan& plan, EntryOutcome outcome, std::string target = {},
            EntryFailure failure = {}) {
    run.report.entries.push_back({lists::entryRelativePath(*plan.entry), outcome, std::move(target),
                                  std::move(failure.cause), std::move(failure.statusText)});
}

// Raises, after logging it, the stop of the run with handled entries done.
[[noreturn]] void stopHere(Run& run, std::int64_t handled) {
    run.report.cancelled = true;
    const std::string message = cancelledLine(handled, run.count);
    logLine(run.log, message);
    throw ValueError(message);
}

// Returns whether the file at plan's target verifies: the check ahead's finding (its lines
// written now, its failure raised), or the digest taken now when there was none.
bool verifiedAtTurn(Run& run, const EntryPlan& plan) {
    if (plan.localCheck) {
        LocalCheckResult& local = run.locals[*plan.localCheck];
        if (local.done) {
            local.lines.replayInto(run.log);
            if (local.error) {
                std::rethrow_exception(local.error);
            }
            return local.verified;
        }
    }
    return signature::verifySignature(run.context.publicKey(), fileDigestText(plan.target),
                                      plan.entry->Signatur, run.log);
}

// Waits for a busy server whose answer failure is, or, with a failure of the entry of plan,
// records that entry and ends the run busy when that entry was asked once more already (retried)
// or the wait would be beyond maxBusyWait; the pool's hold ends after the wait.
void waitOutBusy(Run& run, const EntryPlan& plan, const EntryFailure& busy,
                 const EntryFailure* entryFailure, bool retried) {
    const std::optional<std::chrono::seconds> wait = busyWaitOf(busy.retryAfter);
    if (retried || !wait) {
        if (entryFailure != nullptr) {
            record(run, plan, EntryOutcome::downloadFailed, plan.target, *entryFailure);
        }
        endBusyRun(run.log, busy.cause);
    }
    waitForBusyServer(run.log, *wait, run.control.stop);
    ++run.busyWaits;
    if (run.pool) {
        run.pool->resume();
    }
}

// Fetches the file of plan's entry, number number, at its turn as one at a time and puts it in
// place; a busy answer is waited for and the entry asked once more, unless it was asked once more
// already (retried): a busy answer to that ends the run. Returns the outcome; failure takes why.
EntryOutcome fetchNow(Run& run, const EntryPlan& plan, std::int64_t number,
                      EntryFailure& failure, bool retried) {
    if (run.pool) {
        if (const std::optional<EntryFailure> hold = run.pool->busyHold()) {
            // No fetch begins while the server is busy.
            waitOutBusy(run, plan, *hold, nullptr, false);
        }
    }
    for (;;) {
        const ScopedTransferWatch watching(run.context.fetch(), run.meter.watchOf(number));
        failure = {};
        const EntryOutcome outcome = fetchAndInstall(run.context, run.swept, run.destination,
                                                     *plan.entry, plan.target, &failure);
        if (outcome != EntryOutcome::downloadFailed || !failure.busy) {
            return outcome;
        }
        waitOutBusy(run, plan, failure, &failure, retried);
        retried = true;
    }
}

// Puts the file of plan's entry, number number, in place and records the outcome: the download
// ahead when the pool has it, else one fetched now as one at a time. A download ahead that met a
// busy server is fetched once more now, after a wait for the server that began after it did.
void fetchAtTurn(Run& run, const EntryPlan& plan, std::int64_t number) {
    std::optional<FetchJobResult> early;
    if (plan.fetchJob && !run.control.stopRequested()) {
        early = run.pool->take(*plan.fetchJob, run.control.stop, run.log);
    }
    EntryOutcome outcome = EntryOutcome::downloadFailed;
    EntryFailure failure;
    bool retried = false;
    if (early) {
        early->lines.replayInto(run.log);
        if (early->error) {
            std::rethrow_exception(early->error);
        }
        const EntryFailure& met = early->fetched.failure();
        if (early->fetched.content() == nullptr && met.busy) {
            if (early->retriedAfterBusy) {
                // Its second request after a wait: the server stays busy.
                waitOutBusy(run, plan, met, &met, true);
            }
            if (early->resumesAtStart == run.busyWaits) {
                // No wait since this download began: the run waits for the server now.
                waitOutBusy(run, plan, met, &met, false);
            }
            retried = true;
            early.reset(); // asked once more, now
        } else {
            outcome =
                installFetched(run.context, early->fetched, *plan.entry, plan.target, &failure);
        }
    }
    if (!early) {
        // Not fetched ahead, a stop, or a busy answer ahead: the fetch at its turn.
        outcome = fetchNow(run, plan, number, failure, retried);
    }
    record(run, plan, outcome, plan.target, std::move(failure));
}

// Brings the allowed entry of plan, number number, up to date (or reports it when the run only
// reports); raises what its turn meets.
void bringUpToDate(Run& run, const EntryPlan& plan, std::int64_t number) {
    if (!platform::isDirectory(run.destination)) {
        if (!run.installMode) {
            return;
        }
        if (!run.checkOnly) {
            platform::createDirectories(run.destination);
        }
    }
    ++run.report.total;
    if (plan.failure) {
        std::rethrow_exception(plan.failure);
    }
    if (!run.checkOnly) {
        // Old files moved aside at an earlier run go once nothing holds them.
        removeLeftoversOnce(run.swept, std::string(directoryPart(plan.target)));
    }
    const lists::SignatureEntry& entry = *plan.entry;
    const bool exists = plan.atTurn ? platform::isFile(plan.target) : plan.exists;
    if (exists && plan.isProgram) {
        record(run, plan, EntryOutcome::current, plan.target);
        return;
    }
    if (exists && verifiedAtTurn(run, plan)) {
        logLine(run.log, "Datei ist aktuell: " + entry.Dateiname, LogColour::green);
        record(run, plan, EntryOutcome::current, plan.target);
        return;
    }
    if (!exists) {
        logLine(run.log, "Datei nicht vorhanden: " + entry.Dateiname, LogColour::magenta);
    }
    if (run.checkOnly) {
        record(run, plan, EntryOutcome::wouldBeWritten, plan.target);
    } else {
        fetchAtTurn(run, plan, number);
    }
    ++run.report.changed;
    if (exists) {
        logLine(run.log, "neuere Datei vorhanden: " + entry.Dateiname, LogColour::cyan);
    }
}

// The turn of plan's entry, number number: a refusal recorded, or the entry brought up to date;
// raises, after logging it, the stop or an unexpected failure.
void takeTurn(Run& run, const EntryPlan& plan, std::int64_t number) {
    if (!plan.allowed) {
        logLine(run.log, "Eintrag au\xC3\x9F"
                         "erhalb des Zielverzeichnisses abgelehnt: " +
                             shownText(lists::entryRelativePath(*plan.entry)));
        record(run, plan, EntryOutcome::refused, {},
               {"the entry names a path outside the destination", {}});
        return;
    }
    try {
        bringUpToDate(run, plan, number);
    } catch (const CancelledError&) {
        stopHere(run, number - 1); // the transfer at hand ended; its target stays as it was
    } catch (const ServerBusyError&) {
        throw; // logged: the server stays busy, the run ends without another fetch
    } catch (const Error& error) {
        logLine(run.log, unexpectedErrorText(error));
        logFurtherCause(run.log, error);
        // A system error that no download classed is the file system's: no write access.
        throw withCauseOf(ValueError(unexpectedErrorLine), error,
                          dynamic_cast<const OSError*>(&error) != nullptr
                              ? FailureClass::noWriteAccess
                              : FailureClass::unknown);
    } catch (const std::bad_alloc&) {
        logLine(run.log, std::string(unexpectedErrorLine) + "not enough memory");
        throw ValueError(unexpectedErrorLine);
    }
}

// Walks the run's entries in list order, each at its turn: the stop looked at before it, then
// control and the meter told that it starts.
void walk(Run& run) {
    std::int64_t number = 0;
    for (const EntryPlan& plan : run.plans) {
        if (run.control.stopRequested()) {
            stopHere(run, number);
        }
        ++number;
        if (run.control.entryStarting) {
            run.control.entryStarting(number, run.count);
        }
        run.meter.turn(number);
        takeTurn(run, plan, number);
    }
}

// Logs the run's summary and marks it run to the end; raises, after logging it, the failure of a
// run in which any entry failed.
void summarize(Run& run) {
    logLine(run.log, std::string(54, '-'));
    logLine(run.log, "Dateien gesamt: " + std::to_string(run.report.total) +
                         (run.checkOnly ? "   update vorhanden f\xC3\xBCr: "
                                        : "   ge\xC3\xA4ndert: ") +
                         std::to_string(run.report.changed));
    run.report.ranToTheEnd = true;
    if (const std::int64_t failures = run.report.failures(); failures > 0) {
        const std::string message = failuresLine(failures);
        logLine(run.log, message);
        throw ValueError(message);
    }
}

} // namespace

std::int64_t check(RunContext& context, std::string_view destination, std::string_view language,
                   std::int64_t year, bool checkOnly, bool installMode, RunReport& report,
                   const RunControl& control) {
    report = RunReport{};
    const std::vector<const lists::SignatureEntry*> entries =
        entriesOfRun(context.heldList(), year, language);
    refuseEmptyInstall(context.log(), context.heldList(), year, language, installMode, entries);
    const std::optional<platform::FileLock> lock = lockOfRun(context, destination, checkOnly);
    requireWritable(context, destination, year, checkOnly);
    const downloader::ScopedStopFlag watching(context.fetch(), control.stop);
    Run run(context, destination, checkOnly, installMode, report, control, entries);
    beginWorkAhead(run);
    walk(run);
    summarize(run);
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
