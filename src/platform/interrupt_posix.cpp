#include "platform/interrupt.h"

#include "platform/system_error.h"

#include <csignal>
#include <unistd.h>

namespace telmorax::platform {
namespace {

std::atomic<bool>* stopFlag = nullptr;

extern "C" void onInterrupt(int) {
    // Only what a signal handler may do: a lock-free atomic and _exit.
    if (stopFlag->exchange(true)) {
        ::_exit(130);
    }
}

static_assert(std::atomic<bool>::is_always_lock_free);

} // namespace

void stopOnInterrupt(std::atomic<bool>& stop) {
    stopFlag = &stop;
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0; // no SA_RESTART: a wait is interrupted and looks at the flag
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        if (::sigaction(signal, &action, nullptr) != 0) {
            throw lastSystemError();
        }
    }
}

void workEnded() noexcept {
    // Nothing waits natively: the signal only set the flag.
}

} // namespace telmorax::platform
