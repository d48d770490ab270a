#include "downloader/http2/shared_connections.h"

#include "core/errors.h"

#include <chrono>

namespace telmorax::downloader {
namespace {

// How often a wait for another thread's opening looks at its stop flag.
constexpr auto stopSlice = std::chrono::milliseconds(50);

} // namespace

SharedConnections::Found SharedConnections::acquire(const std::string& target,
                                                    const std::atomic<bool>* stop) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        Entry& entry = targets_[target];
        if (entry.connection && entry.connection->takesStreams()) {
            return {entry.connection, false};
        }
        if (entry.http1) {
            return {};
        }
        if (!entry.opening) {
            entry.opening = true;
            entry.connection.reset(); // one that takes no new stream lives on in its streams
            return {nullptr, true};
        }
        if (stop != nullptr && stop->load(std::memory_order_acquire)) {
            throw CancelledError("cancelled");
        }
        changed_.wait_for(lock, stopSlice);
    }
}

SharedConnections::Opened SharedConnections::awaitOpened(const std::string& origin,
                                                         const std::atomic<bool>* stop) {
    const std::string viaProxy = origin + " via ";
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        for (const auto& [target, entry] : targets_) {
            if ((target != origin && target.rfind(viaProxy, 0) != 0) || entry.opening) {
                continue;
            }
            if (entry.connection && entry.connection->takesStreams()) {
                return {entry.connection, target};
            }
            if (entry.http1 || entry.connection) {
                return {nullptr, target};
            }
        }
        if (stop != nullptr && stop->load(std::memory_order_acquire)) {
            throw CancelledError("cancelled");
        }
        changed_.wait_for(lock, stopSlice);
    }
}

void SharedConnections::finishOpening(const std::string& target,
                                      std::shared_ptr<Http2Connection> connection,
                                      bool http1) noexcept {
    {
        const std::lock_guard<std::mutex> guard(mutex_);
        Entry& entry = targets_[target];
        entry.opening = false;
        entry.http1 = entry.http1 || http1;
        if (connection) {
            entry.connection = std::move(connection);
        }
    }
    changed_.notify_all();
}

void SharedConnections::forget(const std::string& target) noexcept {
    std::shared_ptr<Http2Connection> left;
    {
        const std::lock_guard<std::mutex> guard(mutex_);
        const auto found = targets_.find(target);
        if (found == targets_.end() || found->second.opening) {
            return;
        }
        left = std::move(found->second.connection);
        targets_.erase(found);
    }
    // left ends here, outside the lock, when no stream uses it.
}

} // namespace telmorax::downloader
