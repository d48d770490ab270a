#pragma once

// The downloads of the update run over a pool of kept connections, ahead of the entries' turns: one
// thread per connection, each a lane of the run's FetchContext sharing its TLS context.

#include "core/buffered_log.h"
#include "downloader/fetch_context.h"
#include "lists/signature_list.h"
#include "veri/entry_install.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace telmorax::veri {

// One download that the pool fetches ahead of its turn: the entry (which must outlive the pool),
// the directory where its content waits, and the watch told of its transfers (not owned, may be
// null; called from a lane's thread).
struct FetchJob {
    const lists::SignatureEntry* entry;
    std::string staging;
    downloader::TransferWatch* watch = nullptr;
};

// What one job left: its lines as a one-at-a-time fetch would have written them (those not yet
// written at its turn), and its content or the failure that a one-at-a-time fetch would have raised
// (after its tries).
struct FetchJobResult {
    BufferedLog lines;
    FetchedEntry fetched;
    std::exception_ptr error;
    int resumesAtStart = 0; // how many holds for a busy server had ended (resume) when it began
    bool retriedAfterBusy = false; // the job's second request, after a busy answer and the wait
};

// How long a lane's new connection may go without an answer to its connect, CONNECT or TLS
// handshake while another lane's connection works, before the lane is given up.
inline constexpr std::chrono::milliseconds unansweredConnectionBound{2000};

// The downloads of an update run fetched side by side over a few kept connections (lanes of one
// FetchContext), in the order of the jobs, at most a window of jobs ahead of the one the run
// takes next. The pool allows as many lanes as it starts and halves that count (never below one;
// it never grows again) when the server closes or refuses a lane's connection: a kept connection
// closed before an answer, a refused or reset connect, a connection dropped without an answer
// (once per such failure of a connection opened since the last halving, so that connections
// failing together halve it once). Lanes beyond the count finish their job and end; one whose
// connection failed leaves its job to the others. A lane whose connection fails tries its job
// again over a new one, after a connection's failure only after a pause with jitter
// (backoffPause, ended at once by the lane's stop flag), at most connectionTriesPerEntry tries
// (answerTriesPerEntry after an answer that failed); while other lanes work its failed attempts
// leave no line, and when they run out the lane ends and leaves the job to them; the last lane
// keeps the lines and fails the job as a one-at-a-time fetch would.
// A lane whose new connection has had no answer (connect, CONNECT, TLS handshake) for
// unansweredConnectionBound while another lane's connection has answered and works is given up:
// its transfer ends, its job goes back to the others without a line, and it ends (a server or
// proxy that queues the connections beyond its limit); while no lane's connection works, each
// waits as long as the network time-outs allow. Made and used by the run's thread; its own
// threads (one per lane and one that watches the lanes' connects) touch nothing else.
class FetchPool {
public:
    // Starts connections (at least 1) threads over lanes of fetch for jobs; raises what starting
    // a thread raises (after stopping those begun).
    FetchPool(downloader::FetchContext& fetch, std::vector<FetchJob> jobs, int connections);
    // Ends the transfers in flight (within a second), waits for the threads and removes every
    // temporary file not taken.
    ~FetchPool();
    FetchPool(const FetchPool&) = delete;
    FetchPool& operator=(const FetchPool&) = delete;

    // Waits for job number index (taken in order, each once) and returns its result (with the
    // lines not yet written); meanwhile the job's lines go to turn as they come, but those of an
    // attempt whose answer has not begun. Returns nothing, once the transfers are ended, when
    // stop (may be null) is set while it waits, or a result with CancelledError when lines of
    // the job have reached turn by then.
    std::optional<FetchJobResult> take(std::size_t index, const std::atomic<bool>* stop,
                                       LogSink& turn);

    // A busy server holds the pool: from the first answer 429 or 503 of a job until resume(), no
    // lane begins a job (those in flight end), and take() returns nothing for a job not begun once
    // none is in flight. Returns the failure of the busy answer that holds the pool, if any.
    [[nodiscard]] std::optional<EntryFailure> busyHold();

    // Ends the hold of a busy server (once the run has waited for it): the lanes ask the jobs that
    // answered busy and wait for their turn once more, first, then go on with the jobs not begun;
    // a later busy answer holds the pool again. Returns nothing.
    void resume();

private:
    struct Lane;
    class AnsweringWatch;
    void work(Lane& state, downloader::FetchContext& lane, AnsweringWatch& transfers);
    void watch();
    void giveUpUnanswered(std::chrono::steady_clock::time_point now);
    int liveLanes() const;
    bool beyondCount() const;
    void shrinkFor(Lane& lane);
    void abandon() noexcept;
    void noteBusy(const FetchedEntry& fetched);
    void tellAll() noexcept;

    downloader::FetchContext& fetch_;
    std::vector<FetchJob> jobs_;
    std::vector<std::optional<FetchJobResult>> results_;
    std::vector<bool> retried_; // per job: asked once more after a busy answer
    std::vector<std::unique_ptr<HeldLines>> lines_; // per job, written by its lane
    std::vector<std::size_t> returned_; // jobs that a lane left to the others, taken first
    std::size_t next_ = 0;              // the next job not yet begun
    std::size_t taken_ = 0;             // the jobs that the run has taken
    std::size_t window_;
    int working_ = 0; // lanes still at work
    std::optional<EntryFailure> busyHold_; // the busy answer that holds the pool
    int resumes_ = 0;                       // the holds that have ended
    int inFlight_ = 0;                      // jobs that a lane has begun and not yet left
    int allowed_ = 1; // the lanes that the pool allows, lowered when the server closes or refuses
    int shrinks_ = 0; // how often allowed_ was lowered
    std::atomic<bool> abandoned_{false};
    std::mutex mutex_;
    std::condition_variable work_;           // the lanes wait for a job
    std::condition_variable resultsChanged_; // take waits for a result, and the watch
    std::vector<std::unique_ptr<Lane>> lanes_; // made before the threads, guarded by mutex_
    std::vector<std::thread> threads_;
};

} // namespace telmorax::veri
