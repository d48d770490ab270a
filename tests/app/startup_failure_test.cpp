#include "app/startup_failure.h"

#include <gtest/gtest.h>

namespace telmorax::app {
namespace {

TEST(StartupFailure, ALibraryThatCannotBeLoadedIsWrittenShownAndEndedWithALineFeed) {
    const auto report =
        startupFailureReport(LibraryError("could not load: (libssl-3-x64|libssl-1_1-x64|"
                                          "ssleay64|libssl64).dll\n(bad format; library may be "
                                          "wrong architecture)"));
    EXPECT_EQ(report.standardError, "could not load: (libssl-3-x64|libssl-1_1-x64|ssleay64|"
                                    "libssl64).dll\n(bad format; library may be wrong "
                                    "architecture)");
    EXPECT_EQ(report.boxText, report.standardError);
    EXPECT_EQ(report.trailer, "\n");
}

TEST(StartupFailure, AMissingFunctionIsOnlyWritten) {
    const auto report = startupFailureReport(LibraryError("could not import: SSL_CTX_new"));
    EXPECT_EQ(report.standardError, "could not import: SSL_CTX_new\n");
    EXPECT_EQ(report.boxText, "");
    EXPECT_EQ(report.trailer, "");
}

} // namespace
} // namespace telmorax::app
