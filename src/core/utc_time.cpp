/*
 * Writes and reads the fixed 20-character UTC form using chrono calendar arithmetic alone, so the
 * local time zone plays no part. The time_point overload rounds down to seconds and hands over to
 * the other one. Parsing checks the shape first, then the ranges, and only then builds the time.
 */
#include "core/utc_time.h"

#include <cstdio>

namespace telmorax {

std::string utcTimestamp(std::chrono::system_clock::time_point time) {
    return utcTimestamp(std::chrono::floor<std::chrono::seconds>(time));
}

std::string utcTimestamp(std::chrono::sys_seconds seconds) {
    using namespace std::chrono;
    // Rounding down keeps times before 1970 right: one second before the epoch falls on 1969-12-31
    // with 86399 seconds left, 23:59:59, and the clock part is never negative.
    const auto day = floor<days>(seconds);
    const year_month_day date(day);
    const hh_mm_ss clock(seconds - day);
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ",
                  static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                  static_cast<unsigned>(date.day()), static_cast<int>(clock.hours().count()),
                  static_cast<int>(clock.minutes().count()),
                  static_cast<int>(clock.seconds().count()));
    return text;
}

std::optional<std::chrono::sys_seconds> parseUtcTimestamp(std::string_view text) {
    // The form, position by position: D digit, or the separator itself.
    constexpr std::string_view form = "DDDD-DD-DDTDD:DD:DDZ";
    if (text.size() != form.size()) {
        return std::nullopt;
    }
    // After this loop each D position is known to hold a digit, which lets number convert without
    // checks of its own.
    for (std::size_t i = 0; i < form.size(); ++i) {
        const bool digit = text[i] >= '0' && text[i] <= '9';
        if (form[i] == 'D' ? !digit : text[i] != form[i]) {
            return std::nullopt;
        }
    }
    const auto number = [&](std::size_t at, std::size_t length) {
        int value = 0;
        for (std::size_t i = at; i < at + length; ++i) {
            value = value * 10 + (text[i] - '0');
        }
        return value;
    };
    using namespace std::chrono;
    const year_month_day date{year(number(0, 4)), month(static_cast<unsigned>(number(5, 2))),
                              day(static_cast<unsigned>(number(8, 2)))};
    const int hour = number(11, 2);
    const int minute = number(14, 2);
    const int second = number(17, 2);
    // date.ok() knows the month lengths and leap years, so 2023-02-29 is refused; so is a leap
    // second written as 60.
    if (!date.ok() || hour > 23 || minute > 59 || second > 59) {
        return std::nullopt;
    }
    return sys_days(date) + hours(hour) + minutes(minute) + seconds(second);
}

} // namespace telmorax
