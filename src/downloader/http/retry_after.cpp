#include "downloader/http/retry_after.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace telmorax::downloader {
namespace {

constexpr std::array<std::string_view, 12> monthNames = {
    "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::array<std::string_view, 7> shortDays = {"Mon", "Tue", "Wed", "Thu",
                                                       "Fri", "Sat", "Sun"};
constexpr std::array<std::string_view, 7> longDays = {
    "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};

// Reads the text as it goes: each take consumes what it matched and fails without moving.
class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}

    bool literal(std::string_view expected) {
        if (text_.substr(0, expected.size()) != expected) {
            return false;
        }
        text_.remove_prefix(expected.size());
        return true;
    }

    // Takes exactly count digits (count > 0), or with padded a space in place of the first.
    bool digits(std::size_t count, int& value, bool padded = false) {
        if (text_.size() < count) {
            return false;
        }
        value = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const char c = text_[i];
            if (padded && i == 0 && c == ' ') {
                continue;
            }
            if (c < '0' || c > '9') {
                return false;
            }
            value = value * 10 + (c - '0');
        }
        text_.remove_prefix(count);
        return true;
    }

    template <std::size_t N> bool oneOf(const std::array<std::string_view, N>& names, int& index) {
        for (std::size_t i = 0; i < N; ++i) {
            if (literal(names[i])) {
                index = static_cast<int>(i);
                return true;
            }
        }
        return false;
    }

    // Takes "HH:MM:SS".
    bool clock(int& hour, int& minute, int& second) {
        return digits(2, hour) && literal(":") && digits(2, minute) && literal(":") &&
               digits(2, second);
    }

    [[nodiscard]] bool done() const noexcept { return text_.empty(); }

private:
    std::string_view text_;
};

// Returns the time of the fields when they name a real day and time of day (a leap second as
// the second after it); nothing otherwise.
std::optional<std::chrono::sys_seconds> timeOf(int year, int month, int day, int hour, int minute,
                                               int second) {
    const std::chrono::year_month_day date{std::chrono::year(year),
                                           std::chrono::month(static_cast<unsigned>(month)),
                                           std::chrono::day(static_cast<unsigned>(day))};
    if (!date.ok() || hour > 23 || minute > 59 || second > 60) {
        return std::nullopt;
    }
    return std::chrono::sys_days(date) + std::chrono::hours(hour) +
           std::chrono::minutes(minute) + std::chrono::seconds(second);
}

// The three forms of an HTTP date; the day's name is read but not checked against the date.
std::optional<std::chrono::sys_seconds> httpDate(std::string_view text) {
    int weekday = 0;
    int day = 0;
    int month = 0;
    int year = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    {
        Reader r(text); // IMF-fixdate: Sun, 06 Nov 1994 08:49:37 GMT
        if (r.oneOf(shortDays, weekday) && r.literal(", ") && r.digits(2, day) && r.literal(" ") &&
            r.oneOf(monthNames, month) && r.literal(" ") && r.digits(4, year) &&
            r.literal(" ") && r.clock(hour, minute, second) && r.literal(" GMT") && r.done()) {
            return timeOf(year, month + 1, day, hour, minute, second);
        }
    }
    {
        Reader r(text); // RFC 850: Sunday, 06-Nov-94 08:49:37 GMT
        if (r.oneOf(longDays, weekday) && r.literal(", ") && r.digits(2, day) && r.literal("-") &&
            r.oneOf(monthNames, month) && r.literal("-") && r.digits(2, year) &&
            r.literal(" ") && r.clock(hour, minute, second) && r.literal(" GMT") && r.done()) {
            // A two-digit year is of the century that puts it nearest: 70-99 the 1900s.
            return timeOf(year + (year >= 70 ? 1900 : 2000), month + 1, day, hour, minute, second);
        }
    }
    {
        Reader r(text); // asctime: Sun Nov  6 08:49:37 1994
        if (r.oneOf(shortDays, weekday) && r.literal(" ") && r.oneOf(monthNames, month) &&
            r.literal(" ") && r.digits(2, day, true) && r.literal(" ") &&
            r.clock(hour, minute, second) && r.literal(" ") && r.digits(4, year) && r.done()) {
            return timeOf(year, month + 1, day, hour, minute, second);
        }
    }
    return std::nullopt;
}

} // namespace

std::optional<std::chrono::seconds> retryAfterDelay(std::string_view value,
                                                    std::chrono::sys_seconds now) {
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
        value.remove_prefix(1);
    }
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) {
        value.remove_suffix(1);
    }
    if (value.empty()) {
        return std::nullopt;
    }
    if (value.find_first_not_of("0123456789") == std::string_view::npos) {
        std::int64_t seconds = 0;
        for (const char c : value) {
            seconds = seconds * 10 + (c - '0');
            if (seconds >= maxRetryAfter.count()) {
                return maxRetryAfter; // and no overflow, however many digits follow
            }
        }
        return std::chrono::seconds(seconds);
    }
    const std::optional<std::chrono::sys_seconds> at = httpDate(value);
    if (!at) {
        return std::nullopt;
    }
    if (*at <= now) {
        return std::chrono::seconds(0);
    }
    return std::min(std::chrono::seconds(*at - now), maxRetryAfter);
}

} // namespace telmorax::downloader
