#include "veri/run_progress.h"

#include <gtest/gtest.h>

namespace telmorax::veri {
namespace {

TEST(EstimatedSecondsLeft, FromTheRateSoFarRoundedUpAndNoneWhileItCannotBeKnown) {
    const struct {
        std::int64_t bytes, size;
        double seconds;
        std::int64_t expected;
    } cases[] = {
        {10, 40, 10.0, 30},       // a byte a second, 30 to come
        {10, 40, 1.0, 3},         // 10 bytes a second
        {3, 10, 1.0, 3},          // 7 bytes at 3 a second: 2.33, rounded up
        {20, 40, 2.5, 3},         // 2.5 s for the second half too
        {40, 40, 5.0, 0},         // done
        {50, 40, 5.0, 0},         // more than announced: nothing left
        {10, -1, 10.0, -1},       // size unknown
        {0, 40, 10.0, -1},        // no byte yet
        {10, 40, 0.99, -1},       // less than a second seen
        {10, 40, 0.0, -1},
        {1, 1'000'000'000, 1.0, 999'999'999},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(estimatedSecondsLeft(c.bytes, c.size, c.seconds), c.expected)
            << c.bytes << " of " << c.size << " in " << c.seconds << " s";
    }
}

TEST(ProgressPermille, ByTheBytesWhereSizesAreKnownElseByTheEntries) {
    const auto at = [](std::int64_t number, std::int64_t count, std::int64_t runBytes,
                       std::int64_t runSize) {
        RunProgress progress;
        progress.number = number;
        progress.count = count;
        progress.runBytes = runBytes;
        progress.runSize = runSize;
        return progress;
    };
    const struct {
        RunProgress progress;
        int expected;
    } cases[] = {
        {at(0, 0, 0, -1), 0},          // the list loads
        {at(1, 4, 0, -1), 0},          // first entry, no size known
        {at(3, 4, 0, -1), 500},        // two of four entries done
        {at(5, 4, 0, -1), 1000},       // never beyond the whole
        {at(1, 4, 250, 1000), 250},    // by the bytes
        {at(4, 4, 999, 1000), 999},    // rounded down: not done before the last byte
        {at(4, 4, 1000, 1000), 1000},
        {at(4, 4, 1500, 1000), 1000},  // more than known: the whole
        {at(2, 4, 0, 0), 250},         // sizes known but all empty: by the entries
        {at(2, 4, -5, 1000), 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(progressPermille(c.progress), c.expected)
            << c.progress.number << "/" << c.progress.count << " " << c.progress.runBytes << "/"
            << c.progress.runSize;
    }
}

} // namespace
} // namespace telmorax::veri
