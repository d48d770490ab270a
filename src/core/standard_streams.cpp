#include "core/standard_streams.h"

#include "core/text.h"

#include <cstdio>
#include <string>

namespace telmorax {
namespace {

void writeShown(std::string_view text, std::FILE* stream) noexcept {
    try {
        const std::string shown = sinkText(text);
        std::fwrite(shown.data(), 1, shown.size(), stream);
    } catch (...) {
        // Out of memory: the text is lost, as a failed write loses it.
    }
    std::fflush(stream);
}

} // namespace

void writeStandardOutput(std::string_view text) noexcept {
    writeShown(text, stdout);
}

void writeStandardError(std::string_view text) noexcept {
    writeShown(text, stderr);
}

} // namespace telmorax
