// The downloads of an update run fetched ahead of their turn over a few kept connections.

#include "veri/fetch_pool.h"

#include "core/errors.h"
#include "veri/fetch_backoff.h"

#include <algorithm>
#include <chrono>

namespace telmorax::veri {
namespace {

// How often a wait of the run looks at its caller's stop flag, and the watch at the lanes.
constexpr auto stopPollInterval = std::chrono::milliseconds(100);

} // namespace

// The transfer watch of a lane: the answer's head tells the job's lines that its attempt counts,
// and the job's own watch sees the transfer.
class FetchPool::AnsweringWatch final : public downloader::TransferWatch {
public:
    void use(HeldLines& lines, downloader::TransferWatch* job) noexcept {
        lines_ = &lines;
        job_ = job;
    }
    void started(std::int64_t size) noexcept override {
        lines_->answered();
        if (job_ != nullptr) {
            job_->started(size);
        }
    }
    void received(std::size_t bytes) noexcept override {
        if (job_ != nullptr) {
            job_->received(bytes);
        }
    }
    void ended() noexcept override {
        if (job_ != nullptr) {
            job_->ended();
        }
    }

private:
    HeldLines* lines_ = nullptr;
    downloader::TransferWatch* job_ = nullptr;
};

// What the pool knows of one lane's connection; its fields are guarded by the pool's mutex, and
// its stop flag ends the lane's transfers (the pool's end, or the lane given up).
struct FetchPool::Lane final : downloader::ConnectionWatch {
    enum class Connection { none, opening, open, ended };

    explicit Lane(FetchPool& pool) : pool(pool) {}

    void opening() noexcept override {
        const std::lock_guard<std::mutex> guard(pool.mutex_);
        connection = Connection::opening;
        since = std::chrono::steady_clock::now();
        wave = pool.shrinks_;
    }

    void opened() noexcept override {
        const std::lock_guard<std::mutex> guard(pool.mutex_);
        if (connection == Connection::opening) {
            connection = Connection::open;
        }
    }

    void closedByServer() noexcept override {
        {
            const std::lock_guard<std::mutex> guard(pool.mutex_);
            pool.shrinkFor(*this);
        }
        pool.tellAll();
    }

    FetchPool& pool;
    std::atomic<bool> stop{false};
    Connection connection = Connection::none;
    std::chrono::steady_clock::time_point since; // when the connection being opened began
    bool givenUp = false;
    int wave = 0;     // the pool's shrinks_ when the connection being opened began
    int failures = 0; // the connection's failures in a row, for the pause before the next try
};

FetchPool::FetchPool(downloader::FetchContext& fetch, std::vector<FetchJob> jobs, int connections)
    : fetch_(fetch), jobs_(std::move(jobs)), results_(jobs_.size()), retried_(jobs_.size(), false),
      window_(2 * static_cast<std::size_t>(std::max(connections, 1))) {
    lines_.reserve(jobs_.size());
    for (std::size_t i = 0; i < jobs_.size(); ++i) {
        lines_.push_back(std::make_unique<HeldLines>());
    }
    const int lanes = std::max(1, std::min(connections, static_cast<int>(jobs_.size())));
    allowed_ = lanes;
    for (int i = 0; i < lanes; ++i) {
        lanes_.push_back(std::make_unique<Lane>(*this));
    }
    try {
        for (const std::unique_ptr<Lane>& owned : lanes_) {
            {
                const std::lock_guard<std::mutex> guard(mutex_);
                ++working_;
            }
            threads_.emplace_back([this, &state = *owned] {
                BufferedLog unused;
                AnsweringWatch transfers;
                downloader::FetchContext lane(fetch_, unused);
                lane.useStop(&state.stop);
                lane.useWatch(&state);
                lane.useTransferWatch(&transfers);
                work(state, lane, transfers);
            });
        }
        if (lanes > 1) {
            threads_.emplace_back([this] { watch(); });
        }
    } catch (...) {
        abandon();
        throw;
    }
}

void FetchPool::tellAll() noexcept {
    work_.notify_all();
    resultsChanged_.notify_all();
}

FetchPool::~FetchPool() {
    abandon();
}

void FetchPool::abandon() noexcept {
    {
        const std::lock_guard<std::mutex> guard(mutex_);
        abandoned_.store(true, std::memory_order_release);
        for (const std::unique_ptr<Lane>& lane : lanes_) {
            lane->stop.store(true, std::memory_order_release);
        }
    }
    tellAll();
    for (std::thread& thread : threads_) {
        if (thread.joinable()) {
            thread.join();
        }
    }
    threads_.clear();
}

void FetchPool::watch() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!abandoned_.load(std::memory_order_acquire) && working_ > 0) {
        resultsChanged_.wait_for(lock, stopPollInterval);
        giveUpUnanswered(std::chrono::steady_clock::now());
    }
}

void FetchPool::giveUpUnanswered(std::chrono::steady_clock::time_point now) {
    // Called under mutex_. A connection that has answered and not been replaced since works.
    const bool oneWorks = std::any_of(lanes_.begin(), lanes_.end(), [](const auto& lane) {
        return lane->connection == Lane::Connection::open && !lane->givenUp;
    });
    if (!oneWorks) {
        return;
    }
    for (const std::unique_ptr<Lane>& lane : lanes_) {
        if (lane->connection == Lane::Connection::opening && !lane->givenUp &&
            now - lane->since >= unansweredConnectionBound) {
            // The server or proxy queues this connection beyond its limit: the lane's wait ends
            // (its stop flag), and its job goes to the lanes that work.
            lane->givenUp = true;
            lane->stop.store(true, std::memory_order_release);
        }
    }
}

int FetchPool::liveLanes() const {
    // Called under mutex_: the lanes neither ended nor given up.
    return static_cast<int>(std::count_if(lanes_.begin(), lanes_.end(), [](const auto& lane) {
        return lane->connection != Lane::Connection::ended && !lane->givenUp;
    }));
}

bool FetchPool::beyondCount() const {
    // Called under mutex_.
    return liveLanes() > allowed_;
}

void FetchPool::shrinkFor(Lane& lane) {
    // Called under mutex_. A connection opened before the last halving failed with those that
    // brought it about: the pool halves once for them.
    if (lane.wave != shrinks_) {
        return;
    }
    ++shrinks_;
    allowed_ = std::max(1, std::min(allowed_, liveLanes()) / 2);
}

void FetchPool::work(Lane& state, downloader::FetchContext& lane,
                     AnsweringWatch& transfers) {
    for (;;) {
        std::size_t index = 0;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            work_.wait(lock, [this, &state] {
                return abandoned_.load(std::memory_order_acquire) || state.givenUp ||
                       beyondCount() ||
                       (!busyHold_ && (!returned_.empty() ||
                                       (next_ < jobs_.size() && next_ < taken_ + window_) ||
                                       next_ >= jobs_.size()));
            });
            if (abandoned_.load(std::memory_order_acquire) || state.givenUp) {
                break;
            }
            if (beyondCount()) {
                // The pool has shrunk below its lanes: this one ends (marked at once, under the
                // lock of the decision, so that no other lane ends for the same count).
                state.connection = Lane::Connection::ended;
                break;
            }
            if (!returned_.empty()) {
                const auto first = std::min_element(returned_.begin(), returned_.end());
                index = *first;
                returned_.erase(first);
            } else if (next_ < jobs_.size()) {
                index = next_++;
            } else {
                break;
            }
            ++inFlight_;
        }
        const FetchJob& job = jobs_[index];
        FetchJobResult result;
        {
            const std::lock_guard<std::mutex> guard(mutex_);
            result.resumesAtStart = resumes_;
            result.retriedAfterBusy = retried_[index];
        }
        HeldLines& lines = *lines_[index];
        lane.useLog(lines);
        transfers.use(lines, job.watch);
        bool done = false;
        bool leave = false;
        bool counted = false; // the lane's end already taken off working_
        int kept = 0; // failed attempts whose lines stay, as a one-at-a-time fetch writes them
        int dropped = 0;
        for (;;) {
            lines.beginAttempt();
            try {
                result.fetched = fetchEntryOnce(lane, *job.entry, job.staging);
                noteBusy(result.fetched);
                state.failures = 0;
                done = true;
                break;
            } catch (const CancelledError&) {
                const std::lock_guard<std::mutex> guard(mutex_);
                if (state.givenUp && !abandoned_.load(std::memory_order_acquire)) {
                    // Given up while its connection went unanswered: the lanes that work take the
                    // job, and nothing of this attempt is written.
                    lines.dropUnlessWritten();
                    returned_.push_back(index);
                    --working_;
                    counted = true;
                }
                leave = true;
                break;
            } catch (const Error& error) {
                lane.closeConnection();
                const bool connection = isConnectionFailure(error);
                const int tries = connection ? connectionTriesPerEntry : answerTriesPerEntry;
                std::chrono::milliseconds pause{0};
                {
                    const std::lock_guard<std::mutex> guard(mutex_);
                    state.connection = Lane::Connection::none;
                    if (connection) {
                        // The server refused, reset or dropped the connection: fewer lanes.
                        shrinkFor(state);
                    }
                    const bool beyond = beyondCount();
                    if ((beyond || working_ > 1) && lines.dropUnlessWritten()) {
                        // Other lanes work: a failure here may be the server's limit on
                        // connections, which a one-at-a-time run never meets; its lines go
                        // (unless the job's turn has come and they have been written: then they
                        // stay, as at its turn).
                        kept = 0;
                        if (beyond || ++dropped >= tries) {
                            // The others take the job; the lane is off the count at once, under
                            // the lock of the decision, so that of lanes failing together one
                            // stays.
                            returned_.push_back(index);
                            --working_;
                            counted = true;
                            leave = true;
                            state.connection = Lane::Connection::ended;
                        }
                    } else if (++kept >= tries) {
                        result.error = std::current_exception();
                        done = true;
                    }
                    if (!leave && !done && connection) {
                        pause = backoffPause(++state.failures, backoffDraw());
                    }
                }
                tellAll();
                if (leave || done) {
                    break;
                }
                if (!pauseUnlessStopped(pause, &state.stop)) {
                    leave = true; // the pool's end
                    break;
                }
                continue;
            } catch (...) {
                result.error = std::current_exception();
                done = true;
                break;
            }
        }
        {
            const std::lock_guard<std::mutex> guard(mutex_);
            --inFlight_;
            if (done) {
                // A lane given up as its answer came has fetched the job whole: it is kept, and
                // the lane ends all the same.
                results_[index].emplace(std::move(result));
                leave = leave || state.givenUp || beyondCount();
            }
            if (leave && !counted) {
                --working_;
            }
            if (leave) {
                state.connection = Lane::Connection::ended;
            }
        }
        leave ? tellAll() : resultsChanged_.notify_all();
        if (leave) {
            return;
        }
    }
    {
        const std::lock_guard<std::mutex> guard(mutex_);
        --working_;
        state.connection = Lane::Connection::ended;
    }
    tellAll();
}

std::optional<FetchJobResult> FetchPool::take(std::size_t index, const std::atomic<bool>* stop,
                                              LogSink& turn) {
    HeldLines& lines = *lines_[index];
    lines.passOn(turn); // the job's turn: its lines are written as they come
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (stop != nullptr && stop->load(std::memory_order_acquire)) {
            lock.unlock();
            abandon();
            if (lines.written()) {
                // Its lines are out: the stop ends the job here, not with a fetch at its turn.
                FetchJobResult result;
                result.error = std::make_exception_ptr(CancelledError("cancelled"));
                return result;
            }
            BufferedLog dropped;
            lines.restInto(dropped);
            return std::nullopt;
        }
        if (results_[index]) {
            FetchJobResult result = std::move(*results_[index]);
            results_[index].reset();
            taken_ = std::max(taken_, index + 1);
            lock.unlock();
            lines.restInto(result.lines);
            work_.notify_one(); // one more job may begin
            return result;
        }
        if (working_ == 0 || (busyHold_ && inFlight_ == 0)) {
            BufferedLog dropped;
            lines.restInto(dropped);
            // No lane is left for the job (every one ended), or a busy server holds the pool and
            // the job was not begun: the run fetches it itself (after its wait).
            return std::nullopt;
        }
        resultsChanged_.wait_for(lock, stopPollInterval);
    }
}

void FetchPool::noteBusy(const FetchedEntry& fetched) {
    if (!fetched.failure().busy) {
        return;
    }
    {
        const std::lock_guard<std::mutex> guard(mutex_);
        if (!busyHold_) {
            busyHold_ = fetched.failure(); // no lane begins a job from now on
        }
    }
    tellAll();
}

std::optional<EntryFailure> FetchPool::busyHold() {
    const std::lock_guard<std::mutex> guard(mutex_);
    return busyHold_;
}

void FetchPool::resume() {
    {
        const std::lock_guard<std::mutex> guard(mutex_);
        busyHold_.reset();
        ++resumes_;
        // The jobs that answered busy and wait for their turn are asked once more, first.
        for (std::size_t index = taken_; index < jobs_.size(); ++index) {
            std::optional<FetchJobResult>& result = results_[index];
            if (result && !result->error && !retried_[index] &&
                result->fetched.content() == nullptr && result->fetched.failure().busy) {
                result.reset();
                retried_[index] = true;
                returned_.push_back(index);
            }
        }
    }
    tellAll();
}

} // namespace telmorax::veri
