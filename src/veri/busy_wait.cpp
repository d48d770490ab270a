// A busy update server within one run: the wait for it and the end of the run.

#include "veri/busy_wait.h"

#include <algorithm>
#include <thread>

namespace telmorax::veri {

std::optional<std::chrono::seconds>
busyWaitOf(std::optional<std::chrono::seconds> retryAfter) noexcept {
    const std::chrono::seconds wait = retryAfter.value_or(defaultBusyWait);
    if (wait > maxBusyWait) {
        return std::nullopt;
    }
    return wait;
}

std::string busyRetryLine(std::chrono::seconds wait) {
    const long long seconds = wait.count();
    return "Erneuter Versuch in " + std::to_string(seconds) +
           (seconds == 1 ? " Sekunde." : " Sekunden.");
}

void waitForBusyServer(LogSink& log, std::chrono::seconds wait, const std::atomic<bool>* stop) {
    logLine(log, busyRetryLine(wait));
    // The stop flag is looked at often enough that a Cancel or Ctrl-C ends the wait at once.
    constexpr auto poll = std::chrono::milliseconds(50);
    const auto until = std::chrono::steady_clock::now() + wait;
    for (;;) {
        if (stop != nullptr && stop->load(std::memory_order_acquire)) {
            throw CancelledError();
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= until) {
            return;
        }
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(poll, until - now));
    }
}

void endBusyRun(LogSink& log, std::string cause) {
    logLine(log, serverBusyEndLine);
    throw withCause(classed(ServerBusyError(serverBusyEndLine), FailureClass::serverBusy),
                    std::move(cause));
}

} // namespace telmorax::veri
