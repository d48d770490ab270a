/*
 * Checks that the lock name depends on the directory a path denotes rather than on its spelling,
 * and that a lock taken under such a name shuts out a second holder until the first lets go.
 */
#include "files.h"
#include "veri/destination_lock.h"

#include <chrono>
#include <gtest/gtest.h>

namespace telmorax::veri {
namespace {

TEST(DestinationLock, OneDirectoryWrittenDifferentlyHasOneLockAndAnotherOneItsOwn) {
    const std::string name = destinationLockName("C:\\Allplan\\Usr\\Local");
    EXPECT_EQ(name.rfind("ziel-", 0), 0u);
    EXPECT_EQ(name.size(), std::string("ziel-").size() + 16 + std::string(".lock").size());
    for (const char* same : {"c:\\allplan\\usr\\local\\", "C:/Allplan//Usr/Local",
                             "C:\\Allplan\\Usr\\.\\Local", "C:\\Allplan\\Std\\..\\Usr\\Local"}) {
        EXPECT_EQ(destinationLockName(same), name) << same;
    }
    for (const char* other : {"C:\\Allplan\\Usr\\Local2", "C:\\Allplan\\Usr", "D:\\Allplan\\Usr\\Local"}) {
        EXPECT_NE(destinationLockName(other), name) << other;
    }
}

TEST(DestinationLock, TwoHoldersExcludeEachOtherAndTheSecondGetsItOnceTheFirstIsGone) {
    const telmorax::testing::TemporaryDirectory state;
    const std::string directory = state.corePath() + "\\TELMORAX";
    std::optional<platform::FileLock> first =
        lockDestination(directory, "C:\\Ziel", std::chrono::milliseconds(0));
    ASSERT_TRUE(first.has_value());
    // Both holders live in this one process, so the lock has to exclude per holder and not merely
    // per process. A refused attempt yields an empty optional.
    EXPECT_FALSE(lockDestination(directory, "c:\\ziel\\", std::chrono::milliseconds(200)))
        << "the same directory is held";
    EXPECT_TRUE(lockDestination(directory, "C:\\Anderes", std::chrono::milliseconds(0)))
        << "another directory is free";
    // Destroying the held lock must be enough to free the directory, as the next attempt may not
    // wait.
    first.reset();
    EXPECT_TRUE(lockDestination(directory, "C:\\Ziel", std::chrono::milliseconds(0)));
}

} // namespace
} // namespace telmorax::veri
