#include "allplan/allplan.h"
#include "cli/cli.h"
#include "files.h"
#include "offline_run.h"
#include "test_registry.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace telmorax::cli {
namespace {

TEST(Cli, UsageErrorsExitWithTwoAndHelpWithZero) {
    ::testing::internal::CaptureStderr();
    telmorax::testing::OfflineRun empty;
    EXPECT_EQ(runCli({}, empty.context), 2);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), cliUsage()) << "the usage text alone";
    for (const std::vector<std::string>& help :
         std::vector<std::vector<std::string>>{{"--help"}, {"-h"}}) {
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        telmorax::testing::OfflineRun run;
        EXPECT_EQ(runCli(help, run.context), 0) << help[0];
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), cliUsage()) << help[0];
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << help[0];
    }
}

TEST(Cli, AUsageErrorIsNamedOnItsOwnLineBeforeTheUsageTextAndStartsNothing) {
    const telmorax::testing::TemporaryDirectory dir;
    const std::string log = dir.corePath() + "\\run.log";
    struct Case {
        std::vector<std::string> arguments;
        std::string line;
    };
    const std::vector<Case> cases = {
        {{"bogus"}, "unknown command: bogus"},
        {{"--versions"}, "unknown option: --versions"},
        {{"--help", "install"}, "unexpected argument: install"},
        {{"versions", "extra"}, "unexpected argument: extra"},
        {{"versions", "--check-only"}, "unknown option: --check-only"},
        {{"install", "--verison", "2025.0", "--target", "private"}, "unknown option: --verison"},
        {{"update", "--dir", "D", "--year", "2025", "--check_only"},
         "unknown option: --check_only"},
        {{"update", "--dir", "D", "--year", "2025", "extra"}, "unexpected argument: extra"},
        {{"update", "--dir", "D", "--dir", "E", "--year", "2025"}, "option given twice: --dir"},
        {{"update", "--check-only", "--dir", "D", "--year", "2025", "--check-only"},
         "option given twice: --check-only"},
        {{"install", "--version", "2025.0", "--target", "private", "--version", "2026.0"},
         "option given twice: --version"},
        {{"update", "--year", "2025", "--dir"}, "option needs a value: --dir"},
        {{"install", "--target", "private", "--version"}, "option needs a value: --version"},
        {{"update", "--dir", "D", "--year", "20x5", "--log", log}, "not a year: 20x5"},
        {{"update", "--dir", "D", "--year", "2025.0", "--log", log}, "not a year: 2025.0"},
        {{"update", "--dir", "D", "--year", "", "--log", log}, "not a year: "},
        {{"install", "--version", "20x5.0", "--dir", "D", "--log", log}, "not a year: 20x5"},
        {{"install", "--version", "", "--target", "office", "--log", log}, "not a year: "},
        {{"install", "--version", "2025.0", "--target", "public"},
         "--target must be private or office: public"},
        {{"install", "--version", "2025.0", "--dir", "D", "--jitter", "3601", "--log", log},
         "--jitter must be a whole number of seconds from 0 to 3600: 3601"},
        {{"update", "--dir", "D", "--year", "2025", "--jitter", "-5", "--log", log},
         "--jitter must be a whole number of seconds from 0 to 3600: -5"},
        {{"update", "--dir", "D", "--year", "2025", "--jitter", "1.5"},
         "--jitter must be a whole number of seconds from 0 to 3600: 1.5"},
        {{"update", "--dir", "D", "--year", "2025", "--jitter", ""},
         "--jitter must be a whole number of seconds from 0 to 3600: "},
        {{"update", "--dir", "D", "--year", "2025", "--jitter"}, "option needs a value: --jitter"},
        {{"update", "--dir", "D", "--year", "2025", "--jitter", "1", "--jitter", "2"},
         "option given twice: --jitter"},
        {{"versions", "--jitter", "5"}, "unknown option: --jitter"},
        {{"install", "--version", "2025.0", "--target", "Private"},
         "--target must be private or office: Private"},
        {{"install", "--version", "2025.0", "--target", "private", "--dir", "D"},
         "--target and --dir exclude each other"},
        {{"install"}, "missing option: --version"},
        {{"install", "--version", "2025.0"}, "missing option: --target or --dir"},
        {{"update", "--year", "2025"}, "missing option: --dir"},
        {{"update", "--dir", "D", "--check-only"}, "missing option: --year"},
        {{"install", "--version", "2025.0", "--dir", "D", "--proxy",
          "http://anna:geheim@proxy:99999"},
         "not a proxy URL: http://***@proxy:99999 (not a port: 99999)"},
        {{"update", "--dir", "D", "--year", "2025", "--proxy", "ftp://proxy"},
         "not a proxy URL: ftp://proxy (only an http proxy is supported, not ftp://)"},
        {{"update", "--dir", "D", "--year", "2025", "--proxy", ""},
         "not a proxy URL:  (no host in the proxy URL)"},
        {{"update", "--dir", "D", "--year", "2025", "--proxy", "none", "--proxy", "none"},
         "option given twice: --proxy"},
        {{"install", "--version", "2025.0", "--dir", "D", "--proxy"},
         "option needs a value: --proxy"},
        {{"versions", "--proxy", "none"}, "unknown option: --proxy"},
    };
    for (const Case& c : cases) {
        std::string commandLine;
        for (const std::string& argument : c.arguments) {
            commandLine += " [" + argument + "]";
        }
        SCOPED_TRACE(commandLine);
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        telmorax::testing::OfflineRun run;
        EXPECT_EQ(runCli(c.arguments, run.context), 2);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(),
                  "telmorax-cli: " + c.line + "\n" + cliUsage());
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
        EXPECT_TRUE(run.log.lines.empty()) << "no run began";
        EXPECT_FALSE(std::filesystem::exists(dir.path() / "run.log")) << "no log was opened";
    }
}

TEST(Cli, AVersionWithoutNetManagerFileIsReportedAndFailsTheRun) {
    telmorax::testing::TestRegistry registry;
    registry.setText(allplan::installRootKey("2026.0"), "ProgramDataDrive", "\\");
    registry.setText(allplan::installRootKey("2026.0"), "ProgramDataPath", "nonexistent-dir\\");
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    telmorax::testing::OfflineRun run;
    EXPECT_EQ(runCli({"versions"}, run.context), 1);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "telmorax-cli: 2026.0: cannot open: \\nonexistent-dir\\ETC\\NetManager.xml\n");
}

TEST(Cli, VersionsWithNoAllplanFoundSaysSoOnStandardErrorAndExitsWithOne) {
    const telmorax::testing::TestRegistry registry; // no version of Allplan
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    telmorax::testing::OfflineRun run;
    EXPECT_EQ(runCli({"versions"}, run.context), 1);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Kein Allplan 2025 oder 2026 gefunden.\n");
}

} // namespace
} // namespace telmorax::cli
