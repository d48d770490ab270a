#include "app/window_scale.h"

#include <gtest/gtest.h>

namespace telmorax::app {
namespace {

struct ScaleCase {
    int value;
    unsigned dpi;
    int expected;
};

TEST(WindowScale, ScalesByDpiOver96RoundingHalvesAwayFromZero) {
    const ScaleCase cases[] = {
        {325, 96, 325},  {175, 96, 175},  {0, 144, 0},     {25, 120, 31},   // 31.25
        {30, 120, 38},   {175, 120, 219}, {125, 120, 156}, {325, 120, 406}, // 37.5, 218.75
        {25, 144, 38},   {175, 144, 263}, {27, 144, 41},   {20, 144, 30},   // 37.5, 262.5
        {325, 144, 488}, {1, 144, 2},     {-25, 144, -38}, {-1, 144, -2},   // halves
        {325, 192, 650}, {175, 192, 350}, {3, 72, 2},      {1, 48, 1},      // 2.25, 0.5
        {150, 0, 150},   {-7, 0, -7},     {90, 168, 158},  {60, 168, 105},  // 157.5
    };
    for (const ScaleCase& c : cases) {
        EXPECT_EQ(scaledToDpi(c.value, c.dpi), c.expected) << c.value << " at " << c.dpi << " DPI";
    }
}

TEST(WindowScale, ScalesPositionAndSizeOnlyAndLeavesDefaultPositions) {
    const char* const text = "&Installieren";
    const WindowSpec button{0x20, "BUTTON", text,  0x50010001, 25,      90,
                            125,  30,       0x100, 1001,       0x400000};
    const WindowSpec scaled = scaledSpec(button, 144);
    EXPECT_EQ(scaled.x, 38);
    EXPECT_EQ(scaled.y, 135);
    EXPECT_EQ(scaled.width, 188);
    EXPECT_EQ(scaled.height, 45);
    EXPECT_EQ(scaled.exStyle, button.exStyle);
    EXPECT_STREQ(scaled.className, "BUTTON");
    EXPECT_EQ(scaled.text, text);
    EXPECT_EQ(scaled.style, button.style);
    EXPECT_EQ(scaled.parent, button.parent);
    EXPECT_EQ(scaled.id, button.id);
    EXPECT_EQ(scaled.instance, button.instance);

    const WindowSpec main{0,
                          "TELMORAXMainWin",
                          "T",
                          0x00080000,
                          win32::cwUseDefault,
                          win32::cwUseDefault,
                          325,
                          175,
                          0,
                          0,
                          0x400000};
    for (const unsigned dpi : {96u, 120u, 144u, 192u}) {
        const WindowSpec s = scaledSpec(main, dpi);
        EXPECT_EQ(s.x, win32::cwUseDefault) << dpi;
        EXPECT_EQ(s.y, win32::cwUseDefault) << dpi;
        EXPECT_EQ(s.width, scaledToDpi(325, dpi)) << dpi;
        EXPECT_EQ(s.height, scaledToDpi(175, dpi)) << dpi;
    }
    const WindowSpec identity = scaledSpec(button, 96);
    EXPECT_EQ(identity.x, 25);
    EXPECT_EQ(identity.y, 90);
    EXPECT_EQ(identity.width, 125);
    EXPECT_EQ(identity.height, 30);
}

} // namespace
} // namespace telmorax::app
