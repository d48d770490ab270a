#pragma once

// The main window's positions and sizes at the screen's DPI: the layout is given for 96 DPI and
// every window takes it scaled by dpi/96.

#include "app/window_system.h"

namespace telmorax::app {

// The DPI at which the window's layout is given.
inline constexpr unsigned baseDpi = 96;

// Returns value * dpi / 96 rounded to the nearest integer, halves away from zero (as MulDiv); a
// DPI of 0 (unknown) counts as 96.
int scaledToDpi(int value, unsigned dpi);

// Returns layout with its position and size scaled to dpi (scaledToDpi); a CW_USEDEFAULT
// coordinate stays as it is, all other fields too.
WindowSpec scaledSpec(const WindowSpec& layout, unsigned dpi);

} // namespace telmorax::app
