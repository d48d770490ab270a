// The back-off of the update run's downloads between the tries of a failed connection.

#include "veri/fetch_backoff.h"

#include <algorithm>
#include <random>
#include <thread>

namespace telmorax::veri {
namespace {

// How often a pause looks at its stop flag.
constexpr auto pauseSlice = std::chrono::milliseconds(10);

} // namespace

bool isConnectionFailure(const Error& error) noexcept {
    if (dynamic_cast<const CancelledError*>(&error) != nullptr) {
        return false;
    }
    const FailureClass known = failureClassOf(error);
    if (known == FailureClass::unreachable) {
        return true;
    }
    return known == FailureClass::unknown && dynamic_cast<const OSError*>(&error) != nullptr &&
           dynamic_cast<const ProxyError*>(&error) == nullptr &&
           dynamic_cast<const LibraryError*>(&error) == nullptr;
}

std::chrono::milliseconds backoffPause(int failures, double draw) noexcept {
    const int doublings = std::clamp(failures - 1, 0, backoffDoublings);
    const double jitter = 0.5 + std::clamp(draw, 0.0, 1.0);
    const double pause = static_cast<double>(backoffBase.count()) *
                         static_cast<double>(1 << doublings) * std::min(jitter, 1.5);
    return std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(pause));
}

double backoffDraw() {
    thread_local std::mt19937_64 random(std::random_device{}());
    return std::uniform_real_distribution<double>(0.0, 1.0)(random);
}

bool pauseUnlessStopped(std::chrono::milliseconds pause, const std::atomic<bool>* stop) {
    const auto end = std::chrono::steady_clock::now() + pause;
    for (;;) {
        if (stop != nullptr && stop->load(std::memory_order_acquire)) {
            return false;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= end) {
            return true;
        }
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(end - now, pauseSlice));
    }
}

} // namespace telmorax::veri
