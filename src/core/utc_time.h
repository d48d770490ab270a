#pragma once

// UTC times in the one form the program writes and reads.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace telmorax {

// Returns the UTC time as "YYYY-MM-DDTHH:MM:SSZ" (the seconds of time, rounded down).
std::string utcTimestamp(std::chrono::system_clock::time_point time);

// The same for a time in whole seconds, which reaches the year 9999 (a time_point of the system
// clock counts nanoseconds and ends in 2262).
std::string utcTimestamp(std::chrono::sys_seconds time);

// Returns the time that text gives in exactly that form (a valid date, hours 00-23, minutes and
// seconds 00-59), or nothing for any other text.
std::optional<std::chrono::sys_seconds> parseUtcTimestamp(std::string_view text);

} // namespace telmorax
