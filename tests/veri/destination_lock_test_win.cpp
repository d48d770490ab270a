// The destination's lock under the spellings that Windows has for one directory: a drive letter
// substituted for it (as subst makes one), its short name, and another case.

#include "files.h"
#include "veri/destination_lock.h"
#include "wine_unix_win.h"

#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <stdexcept>
#include <string>
#include <windows.h>

namespace telmorax::veri {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using telmorax::testing::corePath;
using telmorax::testing::TemporaryDirectory;
using telmorax::testing::runUnixUntil;
using telmorax::testing::utf8Path;
using telmorax::testing::wineUnixPath;

// A free drive letter that stands for a directory for the lifetime of the object: defined with
// DefineDosDeviceW as subst defines one, under Wine (whose file functions do not follow such a
// definition) a link in the prefix's dosdevices as Wine's own drive configuration makes one.
// Throws std::runtime_error when none can be made.
class SubstitutedDrive {
public:
    explicit SubstitutedDrive(const fs::path& target) : target_(target.wstring()) {
        const DWORD used = GetLogicalDrives();
        wchar_t letter = L'Y';
        while (letter >= L'M' && (used & (DWORD{1} << (letter - L'A'))) != 0) {
            --letter;
        }
        if (letter < L'M') {
            throw std::runtime_error("no free drive letter");
        }
        drive_ = {letter, L':'};
        const std::optional<std::string> unixTarget = wineUnixPath(target);
        if (!unixTarget) {
            if (!DefineDosDeviceW(0, drive_.c_str(), target_.c_str())) {
                throw std::runtime_error("DefineDosDeviceW failed");
            }
            return;
        }
        const std::string drives = *wineUnixPath(L"C:\\") + "/../dosdevices/";
        link_ = drives + static_cast<char>(letter - L'A' + 'a') + ":";
        if (!runUnixUntil("/bin/ln -s \"" + *unixTarget + "\" \"" + link_ + "\"",
                          [this] { return fs::is_directory(drive_ + L"\\"); })) {
            throw std::runtime_error("the drive link " + link_ + " did not appear");
        }
    }
    ~SubstitutedDrive() {
        if (link_.empty()) {
            DefineDosDeviceW(DDD_REMOVE_DEFINITION | DDD_EXACT_MATCH_ON_REMOVE, drive_.c_str(),
                             target_.c_str());
        } else {
            runUnixUntil("/bin/rm -f \"" + link_ + "\"",
                         [this] { return !fs::exists(drive_ + L"\\"); });
        }
    }
    SubstitutedDrive(const SubstitutedDrive&) = delete;
    SubstitutedDrive& operator=(const SubstitutedDrive&) = delete;

    // Returns the drive in the core's path form ("Q:").
    [[nodiscard]] std::string corePath() const { return {static_cast<char>(drive_[0]), ':'}; }

private:
    std::wstring target_;
    std::wstring drive_;
    std::string link_; // under Wine
};

TEST(DestinationLockWindows, ASubstitutedDriveTakesTheLockOfTheDirectoryItStandsFor) {
    const TemporaryDirectory work;
    const std::string state = work.corePath() + "\\TELMORAX";
    fs::create_directories(work.path() / "x" / "Ziel");
    const SubstitutedDrive drive(work.path() / "x");
    ASSERT_TRUE(fs::is_directory(drive.corePath() + "\\Ziel")) << "the drive stands for x";
    const std::optional<platform::FileLock> first =
        lockDestination(state, drive.corePath() + "\\Ziel", milliseconds(0));
    ASSERT_TRUE(first.has_value());
    EXPECT_FALSE(lockDestination(state, corePath(work.path() / "x" / "Ziel"), milliseconds(0)))
        << resolvedDestination(drive.corePath() + "\\Ziel");
    // A destination that a run makes below the drive: the same lock before and after.
    const std::optional<platform::FileLock> made =
        lockDestination(state, drive.corePath() + "\\Neu\\Tief", milliseconds(0));
    ASSERT_TRUE(made.has_value());
    EXPECT_FALSE(
        lockDestination(state, corePath(work.path() / "x" / "Neu" / "Tief"), milliseconds(0)));
    fs::create_directories(work.path() / "x" / "Neu" / "Tief");
    EXPECT_FALSE(
        lockDestination(state, corePath(work.path() / "x" / "Neu" / "Tief"), milliseconds(0)));
    EXPECT_TRUE(lockDestination(state, drive.corePath() + "\\", milliseconds(0)))
        << "the drive's root is x, another directory";
}

TEST(DestinationLockWindows, TheShortNameOfTheDirectoryTakesItsLock) {
    const TemporaryDirectory work;
    const std::string state = work.corePath() + "\\TELMORAX";
    const fs::path directory = work.path() / "Zielverzeichnis mit langem Namen";
    fs::create_directories(directory);
    fs::create_directories(work.path() / "Zielverzeichnis mit anderem Namen");
    std::wstring shortName(MAX_PATH, L'\0');
    const DWORD length = GetShortPathNameW(directory.wstring().c_str(), shortName.data(),
                                           static_cast<DWORD>(shortName.size()));
    ASSERT_GT(length, 0u);
    ASSERT_LT(length, shortName.size());
    shortName.resize(length);
    const fs::path shortPath(shortName);
    ASSERT_NE(shortPath.filename(), directory.filename()) << "no short name: " << shortPath;
    ASSERT_TRUE(fs::is_directory(shortPath)) << shortPath;
    const std::optional<platform::FileLock> first =
        lockDestination(state, corePath(directory), milliseconds(0));
    ASSERT_TRUE(first.has_value());
    EXPECT_FALSE(lockDestination(state, corePath(shortPath), milliseconds(0)))
        << corePath(shortPath) << " -> " << resolvedDestination(corePath(shortPath));
    EXPECT_TRUE(lockDestination(state, corePath(work.path() / "Zielverzeichnis mit anderem Namen"),
                                milliseconds(0)))
        << "the other directory of a like name";
}

TEST(DestinationLockWindows, TheDirectoryInAnotherCaseTakesItsLockBeyondTheAsciiLetters) {
    const std::string bigA = "\xC3\x84", smallA = "\xC3\xA4"; // A and U with umlaut, in UTF-8
    const std::string bigU = "\xC3\x9C", smallU = "\xC3\xBC";
    const TemporaryDirectory work;
    const std::string state = work.corePath() + "\\TELMORAX";
    const std::string directory = work.corePath() + "\\W" + smallA + "nde\\" + bigU + "bung";
    fs::create_directories(utf8Path(directory));
    fs::create_directories(utf8Path(work.corePath() + "\\W" + smallA + "nde\\Andere"));
    const std::optional<platform::FileLock> first =
        lockDestination(state, directory, milliseconds(0));
    ASSERT_TRUE(first.has_value());
    for (const std::string& spelling :
         {work.corePath() + "\\W" + bigA + "NDE\\" + smallU + "BUNG",
          work.corePath() + "\\w" + smallA + "nde\\" + smallU + "bung\\"}) {
        EXPECT_FALSE(lockDestination(state, spelling, milliseconds(0)))
            << spelling << " -> " << resolvedDestination(spelling);
    }
    EXPECT_TRUE(
        lockDestination(state, work.corePath() + "\\W" + bigA + "NDE\\ANDERE", milliseconds(0)))
        << "another directory";
    // Not made yet, below the directory: the same lock in either case.
    const std::optional<platform::FileLock> made =
        lockDestination(state, directory + "\\Neu\\" + bigA, milliseconds(0));
    ASSERT_TRUE(made.has_value());
    const std::string otherCase =
        work.corePath() + "\\W" + bigA + "NDE\\" + smallU + "BUNG\\neu\\" + smallA;
    EXPECT_FALSE(lockDestination(state, otherCase, milliseconds(0)))
        << otherCase << " -> " << resolvedDestination(otherCase);
}

} // namespace
} // namespace telmorax::veri
