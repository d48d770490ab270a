#pragma once

// Shared set-up of the fuzz targets: a log sink that drops every line, installed once, and the
// start-up binding of the libraries.

#include "core/progress_log.h"
#include "platform/openssl.h"
#include "platform/startup.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace telmorax::fuzz {

class DroppingSink final : public LogSink {
public:
    void writeLine(std::string_view, LogColour) noexcept override {}
};

// Installs the dropping sink for the whole run (first call only).
inline void quietLog() {
    static DroppingSink sink;
    static ScopedLogSink scope(sink);
}

// Binds the libraries and initialises OpenSSL (first call only), with the log quiet.
inline void startUp() {
    static const bool done = [] {
        quietLog();
        platform::bindLibraries();
        platform::initialiseOpenSsl();
        return true;
    }();
    (void)done;
}

inline std::string_view asText(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

} // namespace telmorax::fuzz
