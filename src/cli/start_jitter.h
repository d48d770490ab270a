#pragma once

// The start jitter of a scheduled run: a random wait before its first request, so that the runs
// of many machines started at one time reach the update server spread out.

#include <atomic>
#include <chrono>
#include <random>
#include <string>

namespace telmorax::cli {

// Returns a wait drawn evenly from [0, bound] in whole milliseconds with source (0 for a bound of
// 0 or less).
std::chrono::milliseconds drawStartJitter(std::chrono::seconds bound, std::mt19937_64& source);

// Returns the log line of a wait of delay drawn up to bound: "Startverzögerung: 12,345 s
// (höchstens 600 s) vor der ersten Anfrage."
std::string startJitterLine(std::chrono::milliseconds delay, std::chrono::seconds bound);

// Waits for delay; raises CancelledError as soon as stop (null: none) is set.
void waitStartJitter(std::chrono::milliseconds delay, const std::atomic<bool>* stop);

} // namespace telmorax::cli
