#include "platform/interrupt.h"

#include "platform/system_error.h"

#include <windows.h>

namespace telmorax::platform {
namespace {

std::atomic<bool>* stopFlag = nullptr;
std::atomic<bool> ended{false};

// How long the handler of a closing console waits for the work to end (Windows ends the process
// about five seconds after the event in any case).
constexpr int closeWaitSteps = 40;
constexpr DWORD closeWaitStepMilliseconds = 100;

// Runs on a thread of its own that the system starts for the event.
BOOL WINAPI onControl(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        if (stopFlag->exchange(true)) {
            TerminateProcess(GetCurrentProcess(), 130);
        }
        return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        stopFlag->store(true);
        for (int step = 0; step < closeWaitSteps && !ended.load(); ++step) {
            Sleep(closeWaitStepMilliseconds);
        }
        return TRUE;
    default:
        return FALSE;
    }
}

} // namespace

void stopOnInterrupt(std::atomic<bool>& stop) {
    stopFlag = &stop;
    if (!SetConsoleCtrlHandler(onControl, TRUE)) {
        throw lastSystemError();
    }
}

void workEnded() noexcept {
    ended.store(true);
}

} // namespace telmorax::platform
