// telmorax-cli versions as an admin's script runs it, in a process of its own, against the
// Allplan keys of the registry (natively the registry export file, under Wine the real registry):
// what it lists on standard output, what it reports on standard error and its exit code.

#include "child_process.h"
#include "cli_runs.h"
#include "files.h"
#include "platform/filesystem.h"
#include "test_registry.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>

namespace telmorax::testing {
namespace {

namespace fs = std::filesystem;

const std::string allplanKey = "SOFTWARE\\NEMETSCHEK\\Allplan\\";

// Returns text without the carriage returns of Windows's text mode.
std::string withoutCarriageReturns(const std::string& text) {
    std::string lines;
    for (const char c : text) {
        if (c != '\r') {
            lines += c;
        }
    }
    return lines;
}

class CliVersions : public ::testing::Test {
protected:
    // How one run ended: its exit code, standard output and standard error.
    struct Versions {
        int exitCode = -1;
        std::string output, error;
    };

    // Runs the program with arguments, its profile the test's own, and waits for its end.
    Versions run(const std::string& arguments) {
        ChildProgram program = cliProgram(TELMORAX_CLI_PATH, arguments, "https://127.0.0.1:1/");
        program.errorIntoOutput = false;
        program.environment["USERPROFILE"] = profile.path().string();
        const std::optional<ChildResult> result = runChild(program, std::chrono::minutes(2));
        if (!result) {
            ADD_FAILURE() << "telmorax-cli " << arguments << " still ran after two minutes";
            return {};
        }
        return {result->exitCode, withoutCarriageReturns(result->output),
                withoutCarriageReturns(result->error)};
    }

    // Writes the data directory of a version as Allplan's set-up does: the drive (on Windows its
    // letter, natively the first directory) and the path below it, which holds ETC\NetManager.xml.
    void describe(const std::string& version, const std::string& drive,
                  const std::string& path) {
        registry.setText(allplanKey + version + "\\InstallRoot", "ProgramDataDrive", drive);
        registry.setText(allplanKey + version + "\\InstallRoot", "ProgramDataPath", path);
    }

    // Returns the drive and the path of the data directory of year below the test's directory.
    std::pair<std::string, std::string> dataDirectory(int year) const {
        const std::string root = corePath(data.path());
        const std::size_t split = root.find('\\', 1);
        return {root.substr(0, split), root.substr(split) + "\\ProgramData\\Nemetschek\\Allplan\\" +
                                           std::to_string(year) + "\\"};
    }

    fs::path netManagerOf(int year) const {
        return data.path() / "ProgramData" / "Nemetschek" / "Allplan" / std::to_string(year) /
               "ETC" / "NetManager.xml";
    }

    TestRegistry registry;
    TemporaryDirectory profile;
    TemporaryDirectory data;
};

TEST_F(CliVersions, WithoutAllplanListsNothingSaysSoOnStandardErrorAndExitsWithOne) {
    const Versions none = run("versions");
    EXPECT_EQ(none.exitCode, 1);
    EXPECT_EQ(none.output, "");
    EXPECT_EQ(none.error, "Kein Allplan 2025 oder 2026 gefunden.\n");
}

TEST_F(CliVersions, ListsEachVersionWithBothDirectoriesAndReportsAMissingNetManager) {
    const std::string office = onWindows ? "D:\\Allplan\\Daten\\" : "/srv/allplan/daten/";
    const auto [drive2026, path2026] = dataDirectory(2026);
    const auto [drive2025, path2025] = dataDirectory(2025);
    // 2025 without a drive is not installed; 2026 has its NetManager.xml in UTF-16.
    describe("2025.0", "", path2025);
    describe("2026.0", drive2026, path2026);
    writeFile(netManagerOf(2026),
              utf16LeBytes("<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n<NetManager>\r\n"
                           "    <Path>" + office + "</Path>\r\n</NetManager>\r\n",
                           true));
    const std::string line2026 =
        "2026.0\t" +
        platform::displayPath(corePath(profile.path()) +
                              "\\Documents\\Nemetschek\\Allplan\\2026\\Usr\\Local") +
        "\t" + office + "Std\n";

    const Versions listed = run("versions");
    EXPECT_EQ(listed.exitCode, 0) << listed.error;
    EXPECT_EQ(listed.output, line2026);
    EXPECT_EQ(listed.error, "");

    // 2025 with its drive but without NetManager.xml: reported on standard error, 2026 still
    // listed, and the run fails.
    describe("2025.0", drive2025, path2025);
    const Versions missing = run("versions");
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_EQ(missing.output, line2026);
    EXPECT_EQ(missing.error, "telmorax-cli: 2025.0: cannot open: " + drive2025 + path2025 +
                                 "ETC\\NetManager.xml\n");
}

TEST_F(CliVersions, AUsageErrorExitsWithTwo) {
    const Versions bogus = run("bogus");
    EXPECT_EQ(bogus.exitCode, 2) << bogus.output << bogus.error;
    EXPECT_EQ(bogus.error.rfind("telmorax-cli: unknown command: bogus\n", 0), 0u) << bogus.error;
    EXPECT_EQ(bogus.output, "");
}

} // namespace
} // namespace telmorax::testing
