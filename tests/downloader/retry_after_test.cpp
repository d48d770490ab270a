#include "downloader/http/retry_after.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

namespace telmorax::downloader {
namespace {

using std::chrono::seconds;

// 1994-11-06 08:49:07 UTC: thirty seconds before the date of the examples.
const std::chrono::sys_seconds now =
    std::chrono::sys_days(std::chrono::year(1994) / 11 / 6) + std::chrono::hours(8) +
    std::chrono::minutes(49) + seconds(7);

struct Case {
    std::string value;
    std::optional<seconds> expected;
};

TEST(RetryAfter, ReadsSecondsAndTheThreeDateFormsAndRefusesTheRest) {
    const Case cases[] = {
        {"120", seconds(120)},
        {"0", seconds(0)},
        {"  2\t", seconds(2)},
        {"007", seconds(7)},
        {"2147483647", seconds(2147483647)},
        {"2147483648", maxRetryAfter},
        {"99999999999999999999999999999999", maxRetryAfter},
        {"Sun, 06 Nov 1994 08:49:37 GMT", seconds(30)},
        {"Sunday, 06-Nov-94 08:49:37 GMT", seconds(30)},
        {"Sun Nov  6 08:49:37 1994", seconds(30)},
        {"Mon, 07 Nov 1994 08:49:07 GMT", seconds(86400)},
        {"Sat, 05 Nov 1994 08:49:37 GMT", seconds(0)},  // passed
        {"Sun, 06 Nov 1994 08:49:07 GMT", seconds(0)},  // now
        {"Thursday, 01-Jan-70 00:00:00 GMT", seconds(0)},
        {"Fri, 31 Dec 9999 23:59:59 GMT", maxRetryAfter},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"-5", std::nullopt},
        {"+5", std::nullopt},
        {"1.5", std::nullopt},
        {"2 s", std::nullopt},
        {"0x10", std::nullopt},
        {"soon", std::nullopt},
        {"Sun, 06 Nov 1994 08:49:37 UTC", std::nullopt},
        {"Sun, 6 Nov 1994 08:49:37 GMT", std::nullopt},
        {"Sun, 06 Nov 1994 08:49:37 GMT x", std::nullopt},
        {"Sun, 31 Feb 1994 08:49:37 GMT", std::nullopt},
        {"Sun, 06 Nov 1994 24:00:00 GMT", std::nullopt},
        {"Sun, 06 Xyz 1994 08:49:37 GMT", std::nullopt},
        {"Sunday, 06-Nov-1994 08:49:37 GMT", std::nullopt},
        {"Sun Nov 6 08:49:37 1994", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(retryAfterDelay(c.value, now), c.expected) << '"' << c.value << '"';
    }
}

} // namespace
} // namespace telmorax::downloader
