#pragma once

#include "core/progress_log.h"

namespace telmorax::platform {

// Returns the sink that writes progress lines to standard output with the console's colours for
// the coloured lines: on Windows through the console's text attributes (the low four bits
// replaced, the attributes first seen restored after the line), natively with ANSI escapes when
// standard output is a terminal. Without a console the lines are plain; nothing fails.
LogSink& consoleSink() noexcept;

} // namespace telmorax::platform
