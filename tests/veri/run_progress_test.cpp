#include "veri/run_progress.h"

#include <gtest/gtest.h>
#include <vector>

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

TEST(ProgressPermille, ByTheEntriesAndWithinTheEntryAtHandByItsBytes) {
    const auto at = [](std::int64_t number, std::int64_t count, std::int64_t fileBytes,
                       std::int64_t fileSize) {
        RunProgress progress;
        progress.number = number;
        progress.count = count;
        progress.fileBytes = fileBytes;
        progress.fileSize = fileSize;
        // The run's bytes say nothing of the bar: a run whose sizes are known only in part.
        progress.runBytes = fileBytes;
        progress.runSize = fileSize;
        return progress;
    };
    const struct {
        RunProgress progress;
        int expected;
    } cases[] = {
        {at(0, 0, 0, -1), 0},                  // the list loads
        {at(0, 4, 0, -1), 0},
        {at(1, 0, 0, -1), 0},                  // no entry
        {at(1, 4, 0, -1), 0},                  // first entry, no size known
        {at(1, 4, 500, -1), 0},                // bytes without a size: nothing of the entry
        {at(3, 4, 0, -1), 500},                // two of four entries done
        {at(1, 4, 250, 1000), 62},             // a quarter of the first of four
        {at(2, 4, 500, 1000), 375},            // one done, half of the second
        {at(2, 4, 1000, 1000), 500},           // the second's transfer has ended...
        {at(3, 4, 0, -1), 500},                // ...and the third starts there, size unknown
        {at(3, 4, 0, 40'000'000), 500},        // ...and when its size is known
        {at(4, 4, 999, 1000), 999},            // not full before the last byte
        {at(4, 4, 39'999'999, 40'000'000), 999},
        {at(4, 4, 1000, 1000), 1000},          // the last entry's transfer has ended
        {at(4, 4, 1500, 1000), 1000},          // more than announced: that entry is done
        {at(4, 4, 0, -1), 750},                // the last entry needs no download
        {at(5, 4, 0, -1), 750},                // beyond the count: the last entry
        {at(2, 4, 0, 0), 500},                 // an empty file: done at once
        {at(2, 4, -5, 1000), 250},
        {at(1, 1, 1, 8'000'000'000'000'000), 0}, // huge sizes do not overflow
        {at(1, 1, 4'000'000'000'000'000, 8'000'000'000'000'000), 500},
        {at(3, 3, 13'300'000, 40'000'000), 777},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(progressPermille(c.progress), c.expected)
            << c.progress.number << "/" << c.progress.count << " " << c.progress.fileBytes << "/"
            << c.progress.fileSize;
    }
}

TEST(ProgressPermille, NeverGoesBackOverARunOfFilesWhoseSizesComeLate) {
    // Three entries: the first needs no download, the second arrives without a length, the
    // third's length is known once its answer begins. Each look as the run's meter gives it.
    // The run's bytes and sizes are the meter's too: those of the second file, then the third's.
    std::vector<RunProgress> looks;
    const auto look = [&](std::int64_t number, std::int64_t bytes, std::int64_t size) {
        RunProgress progress;
        progress.number = number;
        progress.count = 3;
        progress.fileBytes = bytes;
        progress.fileSize = size;
        progress.runBytes = number == 3 ? 600 + bytes : bytes;
        progress.runSize = number < 2 ? -1 : number == 2 ? size : 600 + (size < 0 ? 0 : size);
        looks.push_back(progress);
    };
    look(0, 0, -1);
    look(1, 0, -1);
    look(2, 0, -1);
    look(2, 300, -1);
    look(2, 600, 600); // its transfer ended: the size is what came
    look(3, 0, -1);
    look(3, 0, 40'000'000);
    for (std::int64_t bytes = 0; bytes <= 40'000'000; bytes += 3'300'000) {
        look(3, bytes, 40'000'000);
    }
    look(3, 40'000'000, 40'000'000);
    int previous = 0;
    for (std::size_t i = 0; i < looks.size(); ++i) {
        const int now = progressPermille(looks[i]);
        EXPECT_GE(now, previous) << "look " << i;
        EXPECT_TRUE(now < 1000 || i + 1 == looks.size()) << "look " << i << " full too soon";
        previous = now;
    }
    EXPECT_EQ(previous, 1000);
}

} // namespace
} // namespace telmorax::veri
