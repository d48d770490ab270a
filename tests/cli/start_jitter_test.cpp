// The start jitter of a scheduled run: the draw within its bound, its line, the wait that a stop
// ends at once.

#include "cli/start_jitter.h"
#include "core/errors.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <random>
#include <thread>

namespace telmorax::cli {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(StartJitter, EveryDrawLiesWithinZeroAndItsBoundAndTheDrawsSpreadOverIt) {
    // The bounds run from the smallest useful one to an hour. With 4000 even draws, the chance
    // that none falls in the first or the last tenth is practically nil.
    for (const long long bound : {1LL, 10LL, 600LL, 3600LL}) {
        // Seeding with the bound itself makes a build repeat the same draws on every run, so the
        // spread checks below cannot fail now and then.
        std::mt19937_64 source(static_cast<std::mt19937_64::result_type>(bound));
        milliseconds least = milliseconds::max();
        milliseconds most = milliseconds::min();
        for (int draw = 0; draw < 4000; ++draw) {
            const milliseconds delay = drawStartJitter(seconds(bound), source);
            least = std::min(least, delay);
            most = std::max(most, delay);
        }
        EXPECT_GE(least.count(), 0) << bound;
        EXPECT_LE(most, seconds(bound)) << bound;
        // Evenly over the bound: both ends are reached within a tenth of it.
        EXPECT_LT(least, milliseconds(bound * 100)) << bound;
        // The bound is in seconds and the delay in milliseconds, so bound * 900 is nine tenths:
        // for 600 s the longest draw must exceed 540000 ms of 600000.
        EXPECT_GT(most, milliseconds(bound * 900)) << bound;
    }
}

TEST(StartJitter, ABoundOfZeroOrLessDrawsNothingAndTheSameSourceTheSameWait) {
    std::mt19937_64 source(7);
    EXPECT_EQ(drawStartJitter(seconds(0), source), milliseconds(0));
    EXPECT_EQ(drawStartJitter(seconds(-3), source), milliseconds(0));
    // Two generators with one seed stay in step only if a draw depends on nothing but the bound
    // and its source. A clock or a hidden generator would part them within ten draws.
    std::mt19937_64 one(42);
    std::mt19937_64 other(42);
    for (int draw = 0; draw < 10; ++draw) {
        EXPECT_EQ(drawStartJitter(seconds(600), one), drawStartJitter(seconds(600), other));
    }
}

TEST(StartJitter, TheLineNamesTheWaitInSecondsWithItsThousandthsAndTheBound) {
    // The delay is in milliseconds, the bound in seconds. 37005 ms splits into 37 and a remainder
    // of 5, padded to three digits after a decimal comma: "37,005". The literals break after \xB6
    // because a hex escape takes in every hex digit that follows, and the "c" of "chstens" is one.
    const struct {
        long long delay;
        long long bound;
        const char* line;
    } cases[] = {
        {0, 1, "Startverz\xC3\xB6gerung: 0,000 s (h\xC3\xB6"
               "chstens 1 s) vor der ersten Anfrage."},
        {1000, 1, "Startverz\xC3\xB6gerung: 1,000 s (h\xC3\xB6"
                  "chstens 1 s) vor der ersten Anfrage."},
        {37005, 600, "Startverz\xC3\xB6gerung: 37,005 s (h\xC3\xB6"
                     "chstens 600 s) vor der ersten Anfrage."},
        {3599999, 3600, "Startverz\xC3\xB6gerung: 3599,999 s (h\xC3\xB6"
                        "chstens 3600 s) vor der ersten Anfrage."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(startJitterLine(milliseconds(c.delay), seconds(c.bound)), c.line);
    }
}

TEST(StartJitter, TheWaitEndsWithCancelledErrorAsSoonAsTheStopIsSet) {
    std::atomic<bool> stop{true};
    EXPECT_THROW(waitStartJitter(std::chrono::hours(1), &stop), CancelledError)
        << "a stop set before the wait";

    // The flag must be cleared before the thread starts; a later store could wipe out the thread's
    // stop and leave the wait to run its hour.
    stop = false;
    std::thread stopper([&stop] {
        std::this_thread::sleep_for(milliseconds(100));
        stop = true;
    });
    // A wait that ignored the stop would last the hour.
    const auto started = std::chrono::steady_clock::now();
    EXPECT_THROW(waitStartJitter(std::chrono::hours(1), &stop), CancelledError);
    // The join also keeps the thread's store ahead of the next reset of the flag. A thread still
    // joinable at the end of its scope would terminate the program.
    stopper.join();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::minutes(1));

    stop = false;
    // With no stop set the wait returns normally, also for a length of zero and for a null pointer
    // in place of the flag.
    EXPECT_NO_THROW(waitStartJitter(milliseconds(0), &stop));
    EXPECT_NO_THROW(waitStartJitter(milliseconds(30), nullptr));
}

} // namespace
} // namespace telmorax::cli
