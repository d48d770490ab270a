#pragma once

#include "core/progress_log.h"
#include "core/standard_streams.h"

#include <string_view>

namespace telmorax::platform {

// Returns the sink that writes progress lines to standard output with the console's colours for
// the coloured lines: on Windows through the console's text attributes (the low four bits
// replaced, the attributes first seen restored after the line), natively with ANSI escapes when
// standard output is a terminal. Without a console the lines are plain; nothing fails.
LogSink& consoleSink() noexcept;

// Returns true when standard error is a console or terminal (not a file, not a pipe, not the
// null device).
bool standardErrorIsConsole() noexcept;

// Writes text to standard error as writeStandardStream does (carriage returns included); for
// text that the caller made fit for a console. Failures are ignored.
void writeStandardErrorAsIs(std::string_view text) noexcept;

// Writes the UTF-8 bytes to stream and flushes it: to a Windows console as UTF-16 through
// WriteConsoleW (a console reads bytes in its code page), to a file, a pipe or a terminal byte
// for byte. Failures are ignored.
void writeStandardStream(StandardStream stream, std::string_view bytes) noexcept;

} // namespace telmorax::platform
