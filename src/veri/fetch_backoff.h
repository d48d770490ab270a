#pragma once

// The back-off of the update run's downloads: which failure is one of the connection (refused,
// reset, dropped without an answer) rather than an answer, the growing pause with jitter before
// an entry's next try, and a pause that a stop ends at once.

#include "core/errors.h"

#include <atomic>
#include <chrono>

namespace telmorax::veri {

// The pause before the first retry after a failed connection, before its jitter.
inline constexpr std::chrono::milliseconds backoffBase{500};
// How often the pause doubles at most: after the third failure in a row it stays at 4 x base.
inline constexpr int backoffDoublings = 2;
// The tries of one entry whose connection fails or is dropped without an answer.
inline constexpr int connectionTriesPerEntry = 3;
// The tries of one entry whose answer failed (cut short, unreadable): once more, as ever.
inline constexpr int answerTriesPerEntry = 2;

// Returns whether error (as a download raises it) is a failure of the connection itself: the
// server cannot be reached, refused or reset the connection, or closed it before any byte of an
// answer (FailureClass::unreachable, or an OSError of no other class). False for a stop, an
// answer of the server (an error status, a body cut short or unreadable), a certificate that no
// source of trust verified and a proxy's refusal.
bool isConnectionFailure(const Error& error) noexcept;

// Returns the pause before the next try after failures connection failures in a row (1 for the
// first; below 1 taken as 1), for a draw in [0, 1): backoffBase * 2^min(failures - 1,
// backoffDoublings) * (0.5 + draw), so about 0.5, 1, 2 s; a draw outside [0, 1) is clamped.
std::chrono::milliseconds backoffPause(int failures, double draw) noexcept;

// Returns a random draw in [0, 1) for backoffPause, from a generator of the calling thread.
double backoffDraw();

// Waits pause, looking at stop (not owned; null: none) every 10 ms. Returns false as soon as stop
// is set (at once when it is set already), true once the pause has passed.
bool pauseUnlessStopped(std::chrono::milliseconds pause, const std::atomic<bool>* stop);

} // namespace telmorax::veri
