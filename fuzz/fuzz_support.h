#pragma once

// Shared set-up of the fuzz targets: a log sink that drops every line and the start-up binding of
// the libraries.

#include "core/progress_log.h"
#include "downloader/http/byte_stream.h"
#include "platform/openssl.h"
#include "platform/startup.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace telmorax::fuzz {

class DroppingSink final : public LogSink {
public:
    void writeLine(std::string_view, LogColour) noexcept override {}
};

// Returns the sink that drops every line, for the code under test that logs.
inline LogSink& droppedLines() {
    static DroppingSink sink;
    return sink;
}

// Binds the libraries and initialises OpenSSL (first call only).
inline void startUp() {
    static const bool done = [] {
        platform::bindLibraries();
        platform::initialiseOpenSsl();
        return true;
    }();
    (void)done;
}

// Hands out bytes in pieces of at most `piece` bytes, as a connection would.
class PieceSource final : public downloader::ByteSource {
public:
    PieceSource(std::string_view bytes, std::size_t piece) : bytes_(bytes), piece_(piece) {}

    std::size_t readSome(char* buffer, std::size_t size) override {
        const std::size_t count = std::min({size, piece_, bytes_.size() - offset_});
        std::memcpy(buffer, bytes_.data() + offset_, count);
        offset_ += count;
        return count;
    }

private:
    std::string_view bytes_;
    std::size_t piece_;
    std::size_t offset_ = 0;
};

// Returns the bytes as a text view.
inline std::string_view asText(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

} // namespace telmorax::fuzz
