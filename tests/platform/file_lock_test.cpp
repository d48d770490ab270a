// The exclusive lock files of the platform layer, held by threads of this process.

#include "core/errors.h"
#include "core/paths.h"
#include "files.h"
#include "immutable_file.h"
#include "platform/file_lock.h"
#include "platform/filesystem.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <optional>
#include <thread>

namespace telmorax::platform {
namespace {

using std::chrono::milliseconds;
using telmorax::testing::TemporaryDirectory;

TEST(FileLock, TheFileIsMadeWithItsDirectoriesAndStaysWhenTheLockGoes) {
    const TemporaryDirectory dir;
    const std::string path = dir.corePath() + "\\TELMORAX\\tief\\zustand.lock";
    std::optional<FileLock> lock = lockFile(path, milliseconds(0));
    ASSERT_TRUE(lock.has_value());
    EXPECT_TRUE(isFile(path));
    lock.reset();
    EXPECT_TRUE(isFile(path)) << "the lock file is never deleted";
    EXPECT_TRUE(lockFile(path, milliseconds(0)).has_value()) << "an existing lock file is taken";
}

TEST(FileLock, TwoHoldersExcludeEachOtherAndAMovedLockStaysHeld) {
    const TemporaryDirectory dir;
    const std::string path = dir.corePath() + "\\a.lock";
    std::optional<FileLock> first = lockFile(path, milliseconds(0));
    ASSERT_TRUE(first.has_value());
    EXPECT_FALSE(lockFile(path, milliseconds(0)).has_value()) << "held: no wait";
    EXPECT_FALSE(lockFile(path, milliseconds(150)).has_value()) << "held: still after the wait";
    bool hadInAnotherThread = true;
    std::thread([&] { hadInAnotherThread = lockFile(path, milliseconds(0)).has_value(); }).join();
    EXPECT_FALSE(hadInAnotherThread) << "another thread is another holder";
    EXPECT_TRUE(lockFile(dir.corePath() + "\\b.lock", milliseconds(0)).has_value())
        << "another file is another lock";

    std::optional<FileLock> moved(std::move(*first));
    first.reset();
    EXPECT_FALSE(lockFile(path, milliseconds(0)).has_value()) << "the moved lock is still held";
    FileLock assigned = std::move(*moved);
    moved.reset();
    EXPECT_FALSE(lockFile(path, milliseconds(0)).has_value()) << "the assigned lock is held";
    {
        const FileLock gone = std::move(assigned);
    }
    EXPECT_TRUE(lockFile(path, milliseconds(0)).has_value()) << "released when its holder went";
}

TEST(FileLock, AWaitingHolderGetsTheLockOnceTheFirstLetsGo) {
    const TemporaryDirectory dir;
    const std::string path = dir.corePath() + "\\a.lock";
    std::optional<FileLock> first = lockFile(path, milliseconds(0));
    ASSERT_TRUE(first.has_value());
    std::atomic<bool> released{false};
    std::thread holder([&] {
        std::this_thread::sleep_for(milliseconds(200));
        released = true;
        first.reset();
    });
    const std::optional<FileLock> second = lockFile(path, milliseconds(10000));
    const bool afterRelease = released.load();
    holder.join();
    ASSERT_TRUE(second.has_value()) << "not had within the wait";
    EXPECT_TRUE(afterRelease) << "had while the first still held it";
}

TEST(FileLock, AFileThatCannotBeMadeOrOpenedRaisesOSError) {
    const TemporaryDirectory dir;
    telmorax::testing::writeFile(dir.path() / "datei", "a file, not a directory");
    telmorax::testing::writeFile(dir.path() / "fest.lock", "");
    const telmorax::testing::ImmutableFile immutable(dir.path() / "fest.lock");
    for (const std::string& path : {dir.corePath() + "\\datei\\a.lock", // no directory there
                                    dir.corePath(),                      // a directory
                                    dir.corePath() + "\\fest.lock"}) {  // not to be opened
        EXPECT_THROW(lockFile(path, milliseconds(0)), OSError) << path;
    }
}

} // namespace
} // namespace telmorax::platform
