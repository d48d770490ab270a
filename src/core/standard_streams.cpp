#include "core/standard_streams.h"

#include "core/text.h"

#include <atomic>
#include <cstdio>
#include <string>

namespace telmorax {
namespace {

void writeBytes(StandardStream stream, std::string_view bytes) noexcept {
    std::FILE* file = stream == StandardStream::output ? stdout : stderr;
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fflush(file);
}

std::atomic<StandardStreamWriter> writerInUse{&writeBytes};

void writeShown(std::string_view text, StandardStream stream) noexcept {
    try {
        const std::string shown = sinkText(text);
        writerInUse.load()(stream, shown);
    } catch (...) {
        // Out of memory: the text is lost, as a failed write loses it.
    }
}

} // namespace

void useStandardStreamWriter(StandardStreamWriter writer) noexcept {
    writerInUse.store(writer != nullptr ? writer : &writeBytes);
}

void writeStandardOutput(std::string_view text) noexcept {
    writeShown(text, StandardStream::output);
}

void writeStandardError(std::string_view text) noexcept {
    writeShown(text, StandardStream::error);
}

} // namespace telmorax
