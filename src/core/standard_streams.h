#pragma once

#include <string_view>

namespace telmorax {

// Writes text to standard output as sinkText shows it and flushes it; failures are ignored (no
// console, no output).
void writeStandardOutput(std::string_view text) noexcept;

// Writes text to standard error as sinkText shows it and flushes it; failures are ignored.
void writeStandardError(std::string_view text) noexcept;

} // namespace telmorax
