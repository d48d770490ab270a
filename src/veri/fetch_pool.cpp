// The downloads of an update run fetched ahead of their turn over a few kept connections.

#include "veri/fetch_pool.h"

#include "core/errors.h"

#include <algorithm>
#include <chrono>

namespace telmorax::veri {
namespace {

// How often a wait of the run looks at its caller's stop flag.
constexpr auto stopPollInterval = std::chrono::milliseconds(100);

} // namespace

FetchPool::FetchPool(downloader::FetchContext& fetch, std::vector<FetchJob> jobs, int connections)
    : fetch_(fetch), jobs_(std::move(jobs)), results_(jobs_.size()),
      window_(2 * static_cast<std::size_t>(std::max(connections, 1))) {
    const int lanes = std::max(1, std::min(connections, static_cast<int>(jobs_.size())));
    try {
        for (int i = 0; i < lanes; ++i) {
            {
                const std::lock_guard<std::mutex> guard(mutex_);
                ++working_;
            }
            threads_.emplace_back([this] {
                BufferedLog unused;
                downloader::FetchContext lane(fetch_, unused);
                lane.useStop(&abandoned_);
                work(lane);
            });
        }
    } catch (...) {
        abandon();
        throw;
    }
}

FetchPool::~FetchPool() {
    abandon();
}

void FetchPool::abandon() noexcept {
    {
        const std::lock_guard<std::mutex> guard(mutex_);
        abandoned_.store(true, std::memory_order_release);
    }
    changed_.notify_all();
    for (std::thread& thread : threads_) {
        if (thread.joinable()) {
            thread.join();
        }
    }
    threads_.clear();
}

void FetchPool::work(downloader::FetchContext& lane) {
    for (;;) {
        std::size_t index = 0;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [this] {
                return abandoned_.load(std::memory_order_acquire) || !returned_.empty() ||
                       (next_ < jobs_.size() && next_ < taken_ + window_) ||
                       next_ >= jobs_.size();
            });
            if (abandoned_.load(std::memory_order_acquire)) {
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
        }
        const FetchJob& job = jobs_[index];
        FetchJobResult result;
        lane.useLog(result.lines);
        bool done = false;
        bool leave = false;
        bool counted = false; // the lane's end already taken off working_
        int kept = 0; // failed attempts whose lines stay, as a one-at-a-time fetch writes them
        int dropped = 0;
        for (;;) {
            try {
                result.fetched = fetchEntryOnce(lane, *job.entry, job.staging);
                done = true;
                break;
            } catch (const CancelledError&) {
                leave = true;
                break;
            } catch (const Error&) {
                lane.closeConnection();
                const std::lock_guard<std::mutex> guard(mutex_);
                if (working_ > 1) {
                    // Other lanes work: a failure here may be the server's limit on connections,
                    // which a one-at-a-time run never meets; its lines go.
                    result.lines.clear();
                    kept = 0;
                    if (++dropped >= 2) {
                        // The others take the job; the lane is off the count at once, under the
                        // lock of the decision, so that of two lanes failing together one stays.
                        returned_.push_back(index);
                        --working_;
                        counted = true;
                        leave = true;
                        break;
                    }
                    continue;
                }
                if (++kept >= 2) {
                    result.error = std::current_exception();
                    done = true;
                    break;
                }
            } catch (...) {
                result.error = std::current_exception();
                done = true;
                break;
            }
        }
        {
            const std::lock_guard<std::mutex> guard(mutex_);
            if (done) {
                results_[index].emplace(std::move(result));
            }
            if (leave && !counted) {
                --working_;
            }
        }
        changed_.notify_all();
        if (leave) {
            return;
        }
    }
    {
        const std::lock_guard<std::mutex> guard(mutex_);
        --working_;
    }
    changed_.notify_all();
}

std::optional<FetchJobResult> FetchPool::take(std::size_t index,
                                              const std::atomic<bool>* stop) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (stop != nullptr && stop->load(std::memory_order_acquire)) {
            lock.unlock();
            abandon();
            return std::nullopt;
        }
        if (results_[index]) {
            FetchJobResult result = std::move(*results_[index]);
            results_[index].reset();
            taken_ = std::max(taken_, index + 1);
            lock.unlock();
            changed_.notify_all();
            return result;
        }
        if (working_ == 0) {
            // No lane is left for the job (every one ended): the run fetches it itself.
            return std::nullopt;
        }
        changed_.wait_for(lock, stopPollInterval);
    }
}

} // namespace telmorax::veri
