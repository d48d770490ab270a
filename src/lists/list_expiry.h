#pragma once

// How long a signed list stays valid: daysLeft, the days left of its GueltigBis with the day in
// progress counted as left, which the clients and the publisher's verify share, and expiryNotice,
// the clients' line for a list that expires within 7 days (logged after the line of an accepted
// signed list, "Signaturliste signiert").

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace telmorax::lists {

// Within this many days left (daysLeft) a client logs that the list it accepted expires soon.
inline constexpr std::int64_t expiryNoticeDays = 7;

// Returns the whole days of validity left at now, the day in progress counted as left: the
// ceiling of the time left in days (a list valid for 90 days from now has 90 left, one valid for
// another second has 1), 0 once validUntil has come.
std::int64_t daysLeft(std::chrono::sys_seconds validUntil, std::chrono::sys_seconds now);

// Returns the German line that a client logs after the line of an accepted signed list valid
// until validUntil, at the time now: its expiry in UTC and the days left, when 1 to
// expiryNoticeDays days are left; nothing otherwise.
std::optional<std::string> expiryNotice(std::chrono::sys_seconds validUntil,
                                        std::chrono::sys_seconds now);

} // namespace telmorax::lists
