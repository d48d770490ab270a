/*
 * Checks the day count of a list's expiry and the German notice built on it. Each test walks a
 * table of distances before one fixed end time and passes both instants in, so the results don't
 * depend on the machine's clock. The two tables share their edges: a second more or less than a
 * whole day decides the count, and the count decides the notice.
 */
#include "core/utc_time.h"
#include "lists/list_expiry.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace telmorax::lists {
namespace {

using namespace std::chrono;

const sys_seconds until = parseUtcTimestamp("2027-03-01T12:00:00Z").value();

TEST(ListExpiry, TheDayInProgressCountsAsLeft) {
    // The count rounds up: 89 days and 1 s give 90, exactly 89 days give 89. From the end on it
    // stays 0, never negative.
    struct Case {
        seconds before; // how long before GueltigBis it is now
        std::int64_t days;
    };
    for (const Case& c : std::vector<Case>{{days(90), 90},
                                           {days(90) - 1s, 90},
                                           {days(89) + 1s, 90},
                                           {days(89), 89},
                                           {days(14), 14},
                                           {days(13) + 1s, 14},
                                           {days(13), 13},
                                           {days(1) + 1s, 2},
                                           {days(1), 1},
                                           {1s, 1},
                                           {0s, 0},
                                           {-1s, 0},
                                           {-days(400), 0}}) {
        EXPECT_EQ(daysLeft(until, until - c.before), c.days) << c.before.count() << " s before";
    }
    // A 64-bit count of nanoseconds since 1970 ends in the year 2262, so this date fails if the
    // calculation leaves whole seconds.
    const sys_seconds farAhead = parseUtcTimestamp("9999-12-31T23:59:59Z").value();
    EXPECT_EQ(daysLeft(farAhead, farAhead - days(3650)), 3650)
        << "in whole seconds to the year 9999";
}

TEST(ListExpiry, TheClientsNoticeComesWithinSevenDaysAndNamesTheTimeInUtc) {
    const std::string at = "bis 2027-03-01 12:00:00 UTC.";
    struct Case {
        seconds before;
        std::optional<std::string> line;
    };
    // The limit applies to the rounded count, so one second above 7 days already means no line. A
    // count of 1 takes the singular "Tag".
    for (const Case& c : std::vector<Case>{
             {days(30), std::nullopt},
             {days(7) + 1s, std::nullopt}, // 8 days left
             {days(7), "Die Signaturliste ist nur noch 7 Tage g\xC3\xBCltig, " + at},
             {days(3) + 12h, "Die Signaturliste ist nur noch 4 Tage g\xC3\xBCltig, " + at},
             {days(1) + 1s, "Die Signaturliste ist nur noch 2 Tage g\xC3\xBCltig, " + at},
             {days(1), "Die Signaturliste ist nur noch 1 Tag g\xC3\xBCltig, " + at},
             {1s, "Die Signaturliste ist nur noch 1 Tag g\xC3\xBCltig, " + at},
             {0s, std::nullopt}, // expired: a list that the client refuses
             {-days(1), std::nullopt}}) {
        EXPECT_EQ(expiryNotice(until, until - c.before), c.line) << c.before.count() << " s before";
    }
}

} // namespace
} // namespace telmorax::lists
