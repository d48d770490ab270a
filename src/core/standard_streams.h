#pragma once

#include <string_view>

namespace telmorax {

// The two standard streams that the programs write their text to.
enum class StandardStream { output, error };

// Writes bytes to a standard stream and flushes it; failures are ignored.
using StandardStreamWriter = void (*)(StandardStream stream, std::string_view bytes) noexcept;

// Makes writer the one that writeStandardOutput and writeStandardError write through from now on
// (the platform's, set at start-up: on Windows a console is given the text as UTF-16); nullptr
// restores the default, the C library's streams byte for byte. Returns nothing.
void useStandardStreamWriter(StandardStreamWriter writer) noexcept;

// Writes text to standard output as sinkText shows it and flushes it; failures are ignored (no
// console, no output).
void writeStandardOutput(std::string_view text) noexcept;

// Writes text to standard error as sinkText shows it and flushes it; failures are ignored.
void writeStandardError(std::string_view text) noexcept;

} // namespace telmorax
