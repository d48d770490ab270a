/*
 * Checks how the program finds installed Allplan versions and works out each one's private and
 * office directories. The fixture feeds registry values into a test registry, points USERPROFILE
 * at a fixed path and keeps data directories under a temporary root. A target lookup needs the
 * registry values first and then a NetManager.xml below the data directory they name. The last two
 * tests call the path and key helpers directly, without the fixture.
 */
#include "allplan/allplan.h"
#include "capturing_log.h"
#include "core/errors.h"
#include "files.h"
#include "scoped_environment.h"
#include "test_registry.h"

#include <gtest/gtest.h>

namespace telmorax::allplan {
namespace {

using telmorax::testing::ScopedEnvironmentVariable;
using telmorax::testing::TemporaryDirectory;
using Versions = std::vector<std::string>;

class AllplanDiscovery : public ::testing::Test {
protected:
    // Registers a version whose data directory is a fresh directory of the test.
    void install(const std::string& version) {
        const std::string dataDir = dataRoot.corePath() + "\\" + version + "\\";
        registry.setText(installRootKey(version), "ProgramDataDrive", dataDir.substr(0, 2));
        registry.setText(installRootKey(version), "ProgramDataPath", dataDir.substr(2));
    }

    // Writes the version's NetManager.xml (UTF-16LE) with the given Path line.
    void writeNetManager(const std::string& version, std::string_view pathLine) {
        telmorax::testing::writeFile(
            dataRoot.path() / version / "ETC" / "NetManager.xml",
            telmorax::testing::utf16LeBytes(
                "<NetManager>\r\n" + std::string(pathLine) + "\r\n</NetManager>\r\n", true));
    }

    telmorax::testing::TestRegistry registry;
    TemporaryDirectory dataRoot;
    ScopedEnvironmentVariable profile{"USERPROFILE", "C:\\Users\\user"};
    telmorax::testing::CapturingLog log;
};

TEST_F(AllplanDiscovery, NoVersionPresent) {
    EXPECT_EQ(findAllplanVersions(), Versions{});
}

// The newer version is registered first, so the expected result shows that the order does not
// follow registration.
TEST_F(AllplanDiscovery, OnlyTheVersionsWithADataDriveAreListedInTheirOrder) {
    install("2026.0");
    EXPECT_EQ(findAllplanVersions(), Versions{"2026.0"});
    install("2025.0");
    EXPECT_EQ(findAllplanVersions(), (Versions{"2025.0", "2026.0"}));
}

// Three incomplete registrations: an empty drive, a path without a drive, and a key without
// values.
TEST_F(AllplanDiscovery, AnEmptyOrMissingDataDriveIsNotListed) {
    registry.setText(installRootKey("2025.0"), "ProgramDataDrive", "");
    registry.setText(installRootKey("2026.0"), "ProgramDataPath", "\\ProgramData\\");
    registry.addKey("SOFTWARE\\NEMETSCHEK\\Allplan\\2024.0\\InstallRoot");
    EXPECT_EQ(findAllplanVersions(), Versions{});
}

TEST_F(AllplanDiscovery, TargetsOfAVersion) {
    install("2025.0");
    writeNetManager("2025.0", "    <Path>D:\\Allplan\\Daten\\</Path>");
    const AllplanTargets targets = allplanTargets("2025.0", log);
    EXPECT_EQ(targets.privateDir,
              "C:\\Users\\user\\Documents\\Nemetschek\\Allplan\\2025\\Usr\\Local");
    EXPECT_EQ(targets.officeDir, "D:\\Allplan\\Daten\\Std");
}

// These inner variables hide the fixture's profile and end before it. With USERPROFILE and HOME
// both unset the private path starts at a bare backslash, and an empty Path element gives an empty
// office directory, not Std.
TEST_F(AllplanDiscovery, WithoutAProfileThePrivateDirectoryLiesBelowTheRoot) {
    install("2026.0");
    writeNetManager("2026.0", "<Path></Path>");
    const ScopedEnvironmentVariable noProfile("USERPROFILE", std::nullopt);
    const ScopedEnvironmentVariable noHome("HOME", std::nullopt);
    const AllplanTargets targets = allplanTargets("2026.0", log);
    EXPECT_EQ(targets.privateDir, "\\Documents\\Nemetschek\\Allplan\\2026\\Usr\\Local");
    EXPECT_EQ(targets.officeDir, "");
}

// ProgramDataPath is missing. The private directory is empty too, although the profile is set, and
// nothing is logged.
TEST_F(AllplanDiscovery, AFailedRegistryReadLeavesBothDirectoriesEmpty) {
    registry.setText(installRootKey("2025.0"), "ProgramDataDrive", "D:");
    const AllplanTargets targets = allplanTargets("2025.0", log);
    EXPECT_EQ(targets.privateDir, "");
    EXPECT_EQ(targets.officeDir, "");
    EXPECT_TRUE(log.lines.empty());
}

TEST_F(AllplanDiscovery, AMissingNetManagerFileReachesTheCaller) {
    install("2025.0");
    try {
        allplanTargets("2025.0", log);
        FAIL() << "no error";
    } catch (const IOError& error) {
        EXPECT_EQ(error.message(),
                  "cannot open: " + dataRoot.corePath() + "\\2025.0\\ETC\\NetManager.xml");
    }
}

// Forward slashes and a trailing slash are normalised; a relative profile is resolved against the
// third argument.
TEST(PrivateDir, FollowsTheProfileAndTheYear) {
    EXPECT_EQ(privateDirFor("C:\\Users\\user", "2025", "D:\\cwd"),
              "C:\\Users\\user\\Documents\\Nemetschek\\Allplan\\2025\\Usr\\Local");
    EXPECT_EQ(privateDirFor("C:/Users/user/", "2026", "D:\\cwd"),
              "C:\\Users\\user\\Documents\\Nemetschek\\Allplan\\2026\\Usr\\Local");
    EXPECT_EQ(privateDirFor("profile", "2025", "D:\\cwd"),
              "D:\\cwd\\profile\\Documents\\Nemetschek\\Allplan\\2025\\Usr\\Local");
}

// The year is the text before the dot, or all of it without one; the key keeps the full version.
TEST(VersionKeys, YearTextAndRegistryKey) {
    EXPECT_EQ(yearText("2025.0"), "2025");
    EXPECT_EQ(yearText("2026"), "2026");
    EXPECT_EQ(installRootKey("2026.0"), "SOFTWARE\\NEMETSCHEK\\Allplan\\2026.0\\InstallRoot");
}

} // namespace
} // namespace telmorax::allplan
