#pragma once

// A busy update server (429, 503) within one run: how long the run waits for it before its one
// more try, the wait itself (which the stop flag ends at once), and the end of a run whose server
// stays busy.

#include "core/errors.h"
#include "core/progress_log.h"

#include <atomic>
#include <chrono>
#include <optional>
#include <string>

namespace telmorax::veri {

// The longest wait of a run for a busy server: a Retry-After beyond it ends the run at once.
inline constexpr std::chrono::seconds maxBusyWait{30};

// The wait for a busy server that gave no Retry-After (or a malformed one).
inline constexpr std::chrono::seconds defaultBusyWait{5};

// Returns the wait before the run's one more try after a busy answer whose Retry-After asked for
// retryAfter (defaultBusyWait when it asked nothing); nothing when that is beyond maxBusyWait.
std::optional<std::chrono::seconds>
busyWaitOf(std::optional<std::chrono::seconds> retryAfter) noexcept;

// Returns the line of the wait: "Erneuter Versuch in N Sekunden."
std::string busyRetryLine(std::chrono::seconds wait);

// The line of a run that ends because its server is busy.
inline constexpr const char* serverBusyEndLine =
    "Der Update-Server ist ausgelastet: der Lauf endet, ohne weitere Dateien zu laden.";

// The failure of a run whose server is busy beyond what the run waits for (serverBusyEndLine).
class ServerBusyError final : public ValueError {
public:
    using ValueError::ValueError;
};

// Logs busyRetryLine and waits wait; raises CancelledError as soon as stop (may be null) is set.
void waitForBusyServer(LogSink& log, std::chrono::seconds wait, const std::atomic<bool>* stop);

// Logs serverBusyEndLine and raises it as ServerBusyError of FailureClass::serverBusy with cause
// (the URL and the server's status).
[[noreturn]] void endBusyRun(LogSink& log, std::string cause);

} // namespace telmorax::veri
