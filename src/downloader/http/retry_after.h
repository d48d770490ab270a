#pragma once

// The Retry-After header of an answer that asks the client to come back later (429, 503): a
// number of seconds or an HTTP date, read into the wait it asks for.

#include <chrono>
#include <optional>
#include <string_view>

namespace telmorax::downloader {

// The longest wait that a Retry-After is read as: a larger number of seconds, or a date further
// ahead, counts as this many seconds (2^31, as HTTP asks of a cache's ages).
inline constexpr std::chrono::seconds maxRetryAfter{2147483648LL};

// Returns the wait that the Retry-After value asks for at now: delta-seconds (digits alone), or an
// HTTP date in any of its three forms (IMF-fixdate "Sun, 06 Nov 1994 08:49:37 GMT", the obsolete
// RFC 850 "Sunday, 06-Nov-94 08:49:37 GMT" and asctime "Sun Nov  6 08:49:37 1994"), less now; a
// date that has passed is no wait (0 s), anything beyond maxRetryAfter is maxRetryAfter; nothing
// for a value that is none of these (which counts as not given). Spaces around it are ignored.
std::optional<std::chrono::seconds> retryAfterDelay(std::string_view value,
                                                    std::chrono::sys_seconds now);

} // namespace telmorax::downloader
