// The exclusive lock files of the platform layer between processes: a lock lives exactly as long
// as the process that took it holds it.

#include "files.h"
#include "platform/file_lock.h"

#include <chrono>
#include <gtest/gtest.h>
#include <optional>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace telmorax::platform {
namespace {

using std::chrono::milliseconds;

TEST(FileLockProcesses, ALockOfAKilledProcessIsReleasedByTheSystem) {
    const telmorax::testing::TemporaryDirectory dir;
    const std::string path = dir.corePath() + "\\a.lock";
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        ::close(ready[0]);
        try {
            const std::optional<FileLock> lock = lockFile(path, milliseconds(0));
            const char held = lock ? '1' : '0';
            (void)!::write(ready[1], &held, 1);
            ::pause();
        } catch (...) {
        }
        ::_exit(3);
    }
    ::close(ready[1]);
    char held = 0;
    const ssize_t got = ::read(ready[0], &held, 1);
    ::close(ready[0]);
    EXPECT_EQ(got, 1);
    EXPECT_EQ(held, '1') << "the other process did not get the lock";
    EXPECT_FALSE(lockFile(path, milliseconds(100)).has_value()) << "held by the other process";
    ::kill(holder, SIGKILL);
    int status = 0;
    ::waitpid(holder, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_TRUE(lockFile(path, milliseconds(0)).has_value()) << "kept after the holder's end";
}

TEST(FileLockProcesses, AProgramStartedByTheHolderDoesNotKeepTheLock) {
    const telmorax::testing::TemporaryDirectory dir;
    const std::string path = dir.corePath() + "\\a.lock";
    std::optional<FileLock> lock = lockFile(path, milliseconds(0));
    ASSERT_TRUE(lock.has_value());
    const pid_t started = ::fork();
    ASSERT_GE(started, 0);
    if (started == 0) {
        ::execl("/bin/sleep", "sleep", "60", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    lock.reset();
    const bool released = lockFile(path, milliseconds(2000)).has_value();
    ::kill(started, SIGKILL);
    int status = 0;
    ::waitpid(started, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status)) << "the program did not run: " << status;
    EXPECT_TRUE(released) << "the started program inherited the lock";
}

} // namespace
} // namespace telmorax::platform
