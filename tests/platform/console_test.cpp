#include "platform/console.h"

#include <gtest/gtest.h>

namespace telmorax::platform {
namespace {

TEST(Console, WithoutATerminalColouredLinesArePlain) {
    ::testing::internal::CaptureStdout();
    consoleSink().writeLine("Datei ist aktuell: a.pyd", LogColour::green);
    consoleSink().writeLine("Datei nicht vorhanden: b.pyd", LogColour::magenta);
    consoleSink().writeLine("Dateien gesamt: 2", LogColour::none);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Datei ist aktuell: a.pyd\nDatei nicht vorhanden: b.pyd\nDateien gesamt: 2\n");
}

} // namespace
} // namespace telmorax::platform
