#include "app/install_worker.h"

#include <gtest/gtest.h>

namespace telmorax::app {
namespace {

using Clock = ProgressMailbox::Clock;
using std::chrono::milliseconds;

veri::RunProgress look(std::int64_t number, std::int64_t fileBytes) {
    veri::RunProgress progress;
    progress.number = number;
    progress.count = 9;
    progress.fileName = "a.pyd";
    progress.fileBytes = fileBytes;
    progress.runBytes = 1000 + fileBytes;
    progress.runSize = 5000;
    return progress;
}

TEST(ProgressMailbox, PostsAtMostTenTimesASecondAndNeverWhileOneIsPending) {
    ProgressMailbox mailbox;
    const Clock::time_point t0 = Clock::now();
    EXPECT_TRUE(mailbox.put(look(1, 10), t0)) << "the first look is posted";
    EXPECT_FALSE(mailbox.put(look(1, 20), t0 + milliseconds(150))) << "one is still pending";
    EXPECT_EQ(mailbox.take().fileBytes, 20) << "the main thread takes the latest look";
    // Taken: the next post waits for the interval since the last one.
    EXPECT_TRUE(mailbox.put(look(1, 30), t0 + milliseconds(160)));
    mailbox.take();
    EXPECT_FALSE(mailbox.put(look(1, 40), t0 + milliseconds(200)));
    EXPECT_FALSE(mailbox.put(look(1, 45), t0 + milliseconds(259)));
    EXPECT_TRUE(mailbox.put(look(1, 50), t0 + milliseconds(260)));
    EXPECT_EQ(mailbox.take().fileBytes, 50);
    // Forty looks in the second after the last post: about ten posts, not forty.
    int posts = 0;
    for (int i = 1; i <= 40; ++i) {
        if (mailbox.put(look(1, 50 + i), t0 + milliseconds(260 + 25 * i))) {
            ++posts;
            EXPECT_EQ(mailbox.take().fileBytes, 50 + i);
        }
    }
    EXPECT_LE(posts, 10);
    EXPECT_GE(posts, 8);
}

TEST(ProgressMailbox, ANewEntryIsPostedAtOnceUnlessOneIsPending) {
    ProgressMailbox mailbox;
    const Clock::time_point t0 = Clock::now();
    ASSERT_TRUE(mailbox.put(look(1, 10), t0));
    mailbox.take();
    EXPECT_TRUE(mailbox.put(look(2, 0), t0 + milliseconds(1))) << "a new entry at once";
    EXPECT_FALSE(mailbox.put(look(3, 0), t0 + milliseconds(2))) << "pending";
    const veri::RunProgress taken = mailbox.take();
    EXPECT_EQ(taken.number, 3);
    EXPECT_EQ(taken.count, 9);
    EXPECT_EQ(taken.runBytes, 1000);
    // Entry 3 was taken but not posted as such: its next look is posted, then it waits.
    EXPECT_TRUE(mailbox.put(look(3, 70), t0 + milliseconds(5)));
    EXPECT_EQ(mailbox.take().fileBytes, 70);
    EXPECT_FALSE(mailbox.put(look(3, 80), t0 + milliseconds(6))) << "the same entry";
    EXPECT_EQ(mailbox.take().fileBytes, 80);
}

TEST(ProgressMailbox, APostThatFailedIsNoLongerPendingAndResetForgetsTheRun) {
    ProgressMailbox mailbox;
    const Clock::time_point t0 = Clock::now();
    ASSERT_TRUE(mailbox.put(look(1, 10), t0));
    mailbox.postFailed();
    EXPECT_TRUE(mailbox.put(look(1, 20), t0 + milliseconds(100)));
    mailbox.reset();
    EXPECT_EQ(mailbox.take().number, 0) << "nothing of the run before";
    EXPECT_TRUE(mailbox.put(look(1, 30), t0 + milliseconds(101))) << "a new run posts at once";
}

} // namespace
} // namespace telmorax::app
