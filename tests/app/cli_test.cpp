#include "allplan/allplan.h"
#include "app/cli.h"
#include "files.h"
#include "offline_run.h"
#include "test_registry.h"

#include <gtest/gtest.h>

namespace telmorax::app {
namespace {

TEST(Cli, UsageErrorsExitWithTwoAndHelpWithZero) {
    const std::vector<std::vector<std::string>> usageErrors = {
        {}, {"install"}, {"versions", "extra"}, {"--versions"}};
    for (const auto& arguments : usageErrors) {
        ::testing::internal::CaptureStderr();
        telmorax::testing::OfflineRun run;
        EXPECT_EQ(runCli(arguments, run.context), 2);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), cliUsage());
    }
    ::testing::internal::CaptureStdout();
    telmorax::testing::OfflineRun run;
    EXPECT_EQ(runCli({"--help"}, run.context), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), cliUsage());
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

} // namespace
} // namespace telmorax::app
