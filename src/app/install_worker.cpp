#include "app/install_worker.h"

#include "allplan/allplan.h"
#include "app/install_action.h"
#include "app/run_log.h"
#include "core/errors.h"
#include "core/paths.h"
#include "core/progress_log.h"
#include "telmorax/version.h"
#include "veri/run_report_json.h"

#include <array>
#include <chrono>
#include <stdexcept>
#include <utility>
#include <vector>

namespace telmorax::app {
namespace {

// Keeps the lines written before the log file can be opened (its header names the destination,
// which is known only afterwards), to hand them on in their order.
class HeldLines final : public LogSink {
public:
    void writeLine(std::string_view line, LogColour colour) noexcept override {
        try {
            lines_.emplace_back(std::string(line), colour);
        } catch (...) {
            // A line that cannot be kept is lost; the run goes on.
        }
    }

    // Writes the kept lines to sink.
    void replay(LogSink& sink) const noexcept {
        for (const auto& [line, colour] : lines_) {
            sink.writeLine(line, colour);
        }
    }

private:
    std::vector<std::pair<std::string, LogColour>> lines_;
};

// Returns the chosen directory of the version; logs why it failed, keeps that in why and gives
// the empty text when NetManager.xml cannot be read.
std::string destinationOf(const InstallJob& job, LogSink& log, std::string& why) {
    try {
        const allplan::AllplanTargets targets = allplan::allplanTargets(job.version, log);
        const std::array<const std::string*, 2> directories{&targets.privateDir,
                                                            &targets.officeDir};
        return *directories.at(job.destinationItem);
    } catch (const IOError& error) {
        logLine(log, "Fehler: " + error.message());
        why = causeOf(error);
        return {};
    }
}

// Logs an error that escaped the install, as the update run logs its own.
void logFault(LogSink& log, std::string_view reason) noexcept {
    try {
        logLine(log, unexpectedErrorLine + std::string(reason));
    } catch (...) {
        logLine(log, unexpectedErrorLine);
    }
}

// Returns the time now in whole seconds.
std::chrono::sys_seconds nowInSeconds() {
    return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
}

// Writes record, ended now, as the report of the window's last run beside logFile, replacing
// the one before; one that cannot be written is said in log and changes nothing else.
void writeWindowReport(veri::RunRecord& record, const std::string& logFile,
                       LogSink& log) noexcept {
    try {
        record.end = nowInSeconds();
        veri::writeRunReport(windowReportPath(logFile), record);
    } catch (const Error& error) {
        logLine(log, "Der Bericht der Installation konnte nicht geschrieben werden: " +
                         error.message());
    } catch (const std::exception&) {
        // Without memory for the report the install's result stands alone.
    }
}

} // namespace

std::string windowReportPath(std::string_view logFile) {
    return joinPath(directoryPart(logFile), windowReportName);
}

InstallResult runInstallJob(veri::RunContext& context, const InstallJob& job,
                            const veri::RunControl& control) noexcept {
    InstallResult result;
    LogSink& console = context.log();
    veri::RunRecord record;
    record.program = "telmorax";
    record.programVersion = generated::programVersion;
    record.command = "install";
    record.start = nowInSeconds();
    record.serverRoot = context.fetch().serverRootSetting();
    try {
        HeldLines early;
        std::string why;
        const std::string destination = destinationOf(job, early, why);
        RunLogFile log(context.settings().windowLogFile,
                       logHeaderLine(std::chrono::system_clock::now(), job.version, destination),
                       console, {});
        result.logPath = log.path();
        {
            const veri::ScopedRunLog toTheLog(context, log);
            early.replay(log);
            if (destination.empty()) {
                // Never the current directory: an empty destination is refused.
                const std::string line = "Das Zielverzeichnis konnte nicht bestimmt werden.";
                logLine(log, line);
                result.cause.line = why.empty() ? line : why;
                record.failureClass = FailureClass::other;
                record.cause = result.cause.line;
            } else {
                result.ok = install(context, job.version, destination, control, &result.cause,
                                    &record);
            }
            writeWindowReport(record, context.settings().windowLogFile, log);
        }
        result.logIntact = log.intact();
    } catch (const Error& error) {
        logFault(console, error.message());
        result.ok = false;
    } catch (const std::exception& fault) {
        logFault(console, fault.what());
        result.ok = false;
    }
    // The run's connection ends with the run: the next install may come much later, when a
    // kept connection would only be found dead.
    context.fetch().closeConnection();
    return result;
}

bool ProgressMailbox::dueLocked(Clock::time_point now) {
    if (pending_) {
        return false;
    }
    const bool newEntry = latest_.number != lastPostedNumber_;
    if (posted_ && !newEntry && now - lastPost_ < interval) {
        return false;
    }
    pending_ = true;
    posted_ = true;
    lastPost_ = now;
    lastPostedNumber_ = latest_.number;
    return true;
}

bool ProgressMailbox::put(const veri::RunProgress& progress, Clock::time_point now) {
    const std::lock_guard lock(mutex_);
    latest_ = progress;
    return dueLocked(now);
}

veri::RunProgress ProgressMailbox::take() {
    const std::lock_guard lock(mutex_);
    pending_ = false;
    return latest_;
}

void ProgressMailbox::postFailed() {
    const std::lock_guard lock(mutex_);
    pending_ = false;
}

void ProgressMailbox::reset() {
    const std::lock_guard lock(mutex_);
    latest_ = veri::RunProgress{};
    pending_ = false;
    posted_ = false;
    lastPost_ = {};
    lastPostedNumber_ = -1;
}

InstallWorker::~InstallWorker() {
    if (thread_.joinable()) {
        requestStop();
        thread_.join();
    }
}

void InstallWorker::start(veri::RunContext& context, InstallJob job, WindowSystem& system,
                          Handle window) {
    if (thread_.joinable()) {
        throw std::logic_error("an install is still running");
    }
    stop_.store(false, std::memory_order_release);
    result_ = InstallResult{};
    progress_.reset();
    thread_ = std::thread([this, &context, job = std::move(job), &system, window]() noexcept {
        try {
            const auto post = [this, &system, window](bool due) {
                if (due && !system.postMessage(window, wmRunProgress, 0, 0)) {
                    progress_.postFailed();
                }
            };
            veri::RunControl control;
            control.stop = &stop_;
            // The run reports each entry's turn with its name through progress alone: a look of
            // the number without the name would show between the two.
            control.progress = [this, post](const veri::RunProgress& progress) {
                post(progress_.put(progress, ProgressMailbox::Clock::now()));
            };
            result_ = runInstallJob(context, job, control);
        } catch (...) {
            result_.ok = false; // the run could not even be set up; it failed
        }
        // The last act of the thread: from here on the main thread may join it.
        system.postMessage(window, wmRunEnded, 0, 0);
    });
}

InstallResult InstallWorker::finish() {
    if (!thread_.joinable()) {
        return InstallResult{};
    }
    thread_.join();
    return result_;
}

} // namespace telmorax::app
