#include "files.h"
#include "veri/destination_lock.h"

#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>

namespace telmorax::veri {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using telmorax::testing::corePath;
using telmorax::testing::ScopedCurrentDirectory;
using telmorax::testing::TemporaryDirectory;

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

TEST(DestinationLock, ADirectoryWrittenRelativeToTheCurrentOneTakesTheLockOfItsFullPath) {
    const TemporaryDirectory work;
    const std::string state = work.corePath() + "\\TELMORAX";
    fs::create_directories(work.path() / "x" / "Ziel");
    fs::create_directories(work.path() / "x" / "Ziel2");
    fs::create_directories(work.path() / "y");
    const std::string full = corePath(work.path() / "x" / "Ziel");
    const std::optional<platform::FileLock> first = lockDestination(state, full, milliseconds(0));
    ASSERT_TRUE(first.has_value());
    struct Case {
        fs::path from;
        const char* spelling;
        bool held;
    };
    for (const Case& c :
         {Case{"x", "Ziel", true}, Case{"x", "./Ziel/", true}, Case{"x", ".\\Ziel\\.", true},
          Case{"y", "../x/Ziel", true}, Case{".", "x//Ziel", true}, Case{"x", "Ziel2", false},
          Case{"x", ".", false}, Case{"y", "Ziel", false}}) {
        const ScopedCurrentDirectory current(work.path() / c.from);
        EXPECT_EQ(resolvedDestination(c.spelling) == resolvedDestination(full), c.held)
            << c.from << ": " << c.spelling << " -> " << resolvedDestination(c.spelling);
        EXPECT_EQ(!lockDestination(state, c.spelling, milliseconds(0)).has_value(), c.held)
            << c.from << ": " << c.spelling;
    }
}

TEST(DestinationLock, ADestinationThatARunCreatesHasTheLockItHasOnceItExists) {
    const TemporaryDirectory work;
    const std::string state = work.corePath() + "\\TELMORAX";
    fs::create_directories(work.path() / "x");
    std::optional<platform::FileLock> first;
    {
        const ScopedCurrentDirectory current(work.path() / "x");
        // Nothing of "Neu\Tief" exists yet when the first run takes its lock.
        first = lockDestination(state, "Neu/Tief/", milliseconds(0));
        ASSERT_TRUE(first.has_value());
    }
    EXPECT_EQ(resolvedDestination(corePath(work.path() / "x" / "Neu" / "Tief")),
              resolvedDestination(corePath(work.path() / "x" / "Neu" / "." / "Tief")));
    fs::create_directories(work.path() / "x" / "Neu" / "Tief");
    EXPECT_FALSE(
        lockDestination(state, corePath(work.path() / "x" / "Neu" / "Tief"), milliseconds(0)))
        << "the directory the first run made is the one it holds";
    EXPECT_TRUE(lockDestination(state, corePath(work.path() / "x" / "Neu"), milliseconds(0)))
        << "its parent is another directory";
    EXPECT_TRUE(
        lockDestination(state, corePath(work.path() / "x" / "Neu" / "Tief2"), milliseconds(0)))
        << "as is a sibling that does not exist yet";
}

} // namespace
} // namespace telmorax::veri
