// The destination's lock under the spellings that only a POSIX file system has: links to the
// directory or to one above it, and a root written "//".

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
using telmorax::testing::TemporaryDirectory;

TEST(DestinationLockLinks, ALinkToTheDirectoryOrAboveItAndADoubleRootTakeItsOneLock) {
    const TemporaryDirectory work;
    const std::string state = work.corePath() + "\\TELMORAX";
    fs::create_directories(work.path() / "x" / "Ziel");
    fs::create_directories(work.path() / "y" / "Ziel");
    fs::create_directories(work.path() / "links");
    fs::create_directory_symlink(work.path() / "x" / "Ziel", work.path() / "links" / "ziel");
    fs::create_directory_symlink(work.path() / "x", work.path() / "links" / "oben");
    // A link into y: its ".." climbs to y, where the system goes, not back to links.
    fs::create_directory_symlink(work.path() / "y" / "Ziel", work.path() / "links" / "nach-y");
    const std::string full = corePath(work.path() / "x" / "Ziel");
    ASSERT_EQ(full.rfind('\\', 0), 0u) << "an absolute path: " << full;
    const std::optional<platform::FileLock> first = lockDestination(state, full, milliseconds(0));
    ASSERT_TRUE(first.has_value());
    struct Case {
        std::string spelling;
        bool held;
    };
    for (const Case& c : {
             Case{corePath(work.path() / "links" / "ziel"), true},
             Case{corePath(work.path() / "links" / "ziel") + "/", true},
             Case{corePath(work.path() / "links" / "oben" / "Ziel"), true},
             Case{"/" + full, true},
             Case{"//" + full.substr(1) + "//", true},
             Case{corePath(work.path() / "links" / "nach-y" / ".." / ".." / "x" / "Ziel"), true},
             Case{corePath(work.path() / "links" / "nach-y"), false},
             Case{corePath(work.path() / "links" / "nach-y" / ".." / "Ziel"), false},
         }) {
        EXPECT_EQ(!lockDestination(state, c.spelling, milliseconds(0)).has_value(), c.held)
            << c.spelling << " -> " << resolvedDestination(c.spelling);
    }
}

TEST(DestinationLockLinks, ADestinationNotYetMadeBelowALinkHasTheLockOfTheDirectoryItBecomes) {
    const TemporaryDirectory work;
    const std::string state = work.corePath() + "\\TELMORAX";
    fs::create_directories(work.path() / "x");
    fs::create_directory_symlink(work.path() / "x", work.path() / "oben");
    const std::optional<platform::FileLock> first =
        lockDestination(state, corePath(work.path() / "oben" / "Neu"), milliseconds(0));
    ASSERT_TRUE(first.has_value());
    EXPECT_FALSE(lockDestination(state, corePath(work.path() / "x" / "Neu"), milliseconds(0)))
        << "before it exists";
    fs::create_directory(work.path() / "x" / "Neu");
    EXPECT_FALSE(lockDestination(state, corePath(work.path() / "x" / "Neu"), milliseconds(0)))
        << "once it exists";
    EXPECT_TRUE(lockDestination(state, corePath(work.path() / "oben" / "Alt"), milliseconds(0)))
        << "another directory below the link";
}

} // namespace
} // namespace telmorax::veri
