/*
 * Counts the days for which a list remains valid, rounded up, and words a notice when few are
 * left: one second left counts as 1 day, 86401 seconds as 2.
 */
#include "lists/list_expiry.h"

#include "core/utc_time.h"

namespace telmorax::lists {

std::int64_t daysLeft(std::chrono::sys_seconds validUntil, std::chrono::sys_seconds now) {
    if (now >= validUntil) {
        return 0;
    }
    return std::chrono::ceil<std::chrono::days>(validUntil - now).count();
}

std::optional<std::string> expiryNotice(std::chrono::sys_seconds validUntil,
                                        std::chrono::sys_seconds now) {
    const std::int64_t left = daysLeft(validUntil, now);
    // 0 means expired and gives no notice; exactly 7 days left gives one, while a second more
    // counts as 8 and gives none.
    if (left < 1 || left > expiryNoticeDays) {
        return std::nullopt;
    }
    // "YYYY-MM-DDTHH:MM:SSZ" written as "YYYY-MM-DD HH:MM:SS UTC".
    std::string when = utcTimestamp(validUntil);
    when[10] = ' ';
    when.back() = ' ';
    return "Die Signaturliste ist nur noch " + std::to_string(left) +
           (left == 1 ? " Tag" : " Tage") + " g\xC3\xBCltig, bis " + when + "UTC.";
}

} // namespace telmorax::lists
