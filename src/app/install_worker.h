#pragma once

// The worker thread of an install: runInstallJob, InstallWorker, the two messages it posts.

#include "app/window_system.h"
#include "core/errors.h"
#include "veri/run_context.h"
#include "veri/run_control.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace telmorax::app {

// The messages the worker posts to the main window: a new look at the run (the main window takes
// it from the worker's ProgressMailbox; wParam and lParam are 0), and the end of the run.
inline constexpr unsigned wmRunProgress = win32::wmApp + 1;
inline constexpr unsigned wmRunEnded = win32::wmApp + 2;

// What one install of the window is asked to do: the version as listed and the destination item
// (0 the private, 1 the office directory).
struct InstallJob {
    std::string version;
    std::size_t destinationItem = 0;
};

// Why an install failed, where the failure box can say more than that it failed.
struct FailureCause {
    using Kind = FailureClass;
    Kind kind = Kind::unknown;
    std::string path; // the file held by another program
    std::string line; // what led to the failure, in one line (UTF-8); empty: not known
    // nothingToInstall: the languages of the version's files, ", " apart
    std::string languages = {};
    bool cancelled = false; // a stop that the user asked for ended the install
};

// What came of one install: true for success, why it failed where that is known, and the log
// file with whether it took every line.
struct InstallResult {
    bool ok = false;
    FailureCause cause;
    std::string logPath;
    bool logIntact = false;
};

// The latest look at a run, kept between the run's thread and the main thread: the run puts
// each look in, and a post is due at most about ten times a second (at once when a new entry's
// turn comes) and never while one is still pending; the main thread takes the latest look when
// the post arrives. Used from both threads.
class ProgressMailbox {
public:
    using Clock = std::chrono::steady_clock;
    // The least time between two posts of the same entry.
    static constexpr Clock::duration interval = std::chrono::milliseconds(100);

    // Keeps progress as the latest look at time now; returns true when the caller is to post
    // (the mailbox then counts a post as pending until take).
    bool put(const veri::RunProgress& progress, Clock::time_point now);
    // Returns the latest look and ends the pending post.
    veri::RunProgress take();
    // Ends the pending post whose message could not be posted.
    void postFailed();
    // Forgets every look and post (a new run begins).
    void reset();

private:
    bool dueLocked(Clock::time_point now);

    std::mutex mutex_;
    veri::RunProgress latest_;
    bool pending_ = false;
    bool posted_ = false; // a post was made for this run
    Clock::time_point lastPost_{};
    std::int64_t lastPostedNumber_ = -1;
};

// The name of the report of the window's last install, beside its log file.
inline constexpr const char* windowReportName = "telmorax-report.json";

// Returns the path of the window's report beside logFile (its directory and windowReportName).
std::string windowReportPath(std::string_view logFile);

// Runs one install with context on the calling thread: the directories of the version, the log
// file of context's settings (header line, then every line, which also goes on to context's sink),
// and the install into the chosen directory with control. An unreadable NetManager.xml and a
// directory that could not be determined are failures with their line in the log; the kept
// connection is closed at the end. At its end the run's report (veri::writeRunReport) replaces
// the one beside the log file (windowReportPath); one that cannot be written is said in the log
// ("Der Bericht der Installation konnte nicht geschrieben werden: ") and changes nothing else.
// Never raises.
InstallResult runInstallJob(veri::RunContext& context, const InstallJob& job,
                            const veri::RunControl& control) noexcept;

// The one worker thread of the window: runs an install job while the main thread goes on with
// its messages. The worker touches nothing of the window; it only posts wmRunProgress (by the
// rule of ProgressMailbox) and wmRunEnded to it. Used from the main thread.
class InstallWorker {
public:
    InstallWorker() = default;
    // Stops a run that still goes (after the file at hand) and waits for it.
    ~InstallWorker();
    InstallWorker(const InstallWorker&) = delete;
    InstallWorker& operator=(const InstallWorker&) = delete;

    // Starts job with context on a new thread that reports to window through system.postMessage;
    // the main thread leaves context alone until finish. Raises std::logic_error when a run was
    // started and not finished yet.
    void start(veri::RunContext& context, InstallJob job, WindowSystem& system, Handle window);

    // Returns true from start until finish.
    [[nodiscard]] bool running() const noexcept { return thread_.joinable(); }

    // Asks the run to stop before its next file; returns at once.
    void requestStop() noexcept { stop_.store(true, std::memory_order_release); }

    // Returns true when a stop was asked for since the run started.
    [[nodiscard]] bool stopRequested() const noexcept {
        return stop_.load(std::memory_order_acquire);
    }

    // Waits for the thread to end and returns what came of the run (a failure when none ran).
    InstallResult finish();

    // Returns the latest look at the run and ends its pending post.
    veri::RunProgress takeProgress() { return progress_.take(); }

private:
    ProgressMailbox progress_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    InstallResult result_;
};

} // namespace telmorax::app
