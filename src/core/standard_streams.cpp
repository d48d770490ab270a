/*
 * Hands the view's bytes to the C streams by length, so text needs no terminating NUL and may
 * contain one.
 */
#include "core/standard_streams.h"

#include <cstdio>

namespace telmorax {

void writeStandardOutput(std::string_view text) noexcept {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

void writeStandardError(std::string_view text) noexcept {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

} // namespace telmorax
