#pragma once

#include <atomic>

namespace telmorax::platform {

// Makes Ctrl-C, Ctrl-Break and the closing of the console (natively SIGINT, SIGTERM and SIGHUP)
// set stop, which must live until the process ends, instead of ending the process; a second
// Ctrl-C (or signal) ends the process at once with exit code 130. When the console closes, the
// system ends the process soon after the handler returns: the handler then waits, a few seconds
// at most, until workEnded() is called. Raises OSError when the handlers cannot be installed.
void stopOnInterrupt(std::atomic<bool>& stop);

// Tells a handler that waits for the end of the work that it has ended.
void workEnded() noexcept;

} // namespace telmorax::platform
