/*
 * Hashes the first pieces on the caller's thread and, once enough bytes have come, copies the
 * Keccak state into a worker whose thread absorbs the later pieces in the order they were pushed.
 * One mutex guards the queue and the end flag, and one condition variable serves both directions:
 * a full queue holds back the pusher, an empty one the thread. The digest itself needs no lock,
 * because finish reads it only after joining the thread.
 */
#include "signature/concurrent_digest.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace telmorax::signature {
namespace {

constexpr std::size_t queuedPieces = 16;

} // namespace

// The thread that continues the digest: it owns the Keccak state from its start on.
struct ConcurrentDigest::Worker {
    explicit Worker(const Keccak256& started) : digest(started), thread([this] { run(); }) {}

    ~Worker() {
        {
            const std::lock_guard lock(mutex);
            // Set under the mutex, so the thread cannot test its condition, miss the change and
            // sleep through the notification.
            ended = true;
        }
        changed.notify_all();
        if (thread.joinable()) {
            thread.join();
        }
    }

    void push(std::string_view piece) {
        // Copied before locking, so the allocation does not hold up the thread.
        std::string copy(piece);
        std::unique_lock lock(mutex);
        changed.wait(lock, [this] { return pieces.size() < queuedPieces; });
        pieces.push_back(std::move(copy));
        lock.unlock();
        changed.notify_all();
    }

    std::array<std::uint8_t, 32> finish() {
        {
            const std::lock_guard lock(mutex);
            ended = true;
        }
        changed.notify_all();
        thread.join();
        return digest.finish();
    }

    void run() noexcept {
        for (;;) {
            std::string piece;
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, [this] { return !pieces.empty() || ended; });
                if (pieces.empty()) {
                    return; // ended, and everything taken
                }
                piece = std::move(pieces.front());
                pieces.pop_front();
            }
            changed.notify_all();
            // Runs outside the lock, so pushes go on meanwhile.
            digest.update(piece);
        }
    }

    Keccak256 digest;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::string> pieces;
    bool ended = false;
    std::thread thread; // last: it starts once the members above exist
};

ConcurrentDigest::ConcurrentDigest() noexcept = default;

ConcurrentDigest::~ConcurrentDigest() = default;

void ConcurrentDigest::update(std::string_view piece) {
    if (worker_) {
        worker_->push(piece);
        return;
    }
    inline_.update(piece);
    given_ += piece.size();
    // Tested after the piece was absorbed inline: a first piece of 5 MiB is hashed wholly here,
    // and only the next one is queued.
    if (given_ >= concurrentFromBytes) {
        worker_ = std::make_unique<Worker>(inline_); // the state so far goes on there
    }
}

std::array<std::uint8_t, 32> ConcurrentDigest::finish() {
    if (worker_) {
        const auto digest = worker_->finish();
        worker_.reset();
        return digest;
    }
    return inline_.finish();
}

} // namespace telmorax::signature
