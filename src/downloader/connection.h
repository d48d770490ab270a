#pragma once

#include "downloader/byte_stream.h"

#include <string_view>

namespace telmorax::downloader {

// A connection of the HTTP client, plain or TLS: a byte source that can also be written.
class Connection : public ByteSource {
public:
    // Writes all bytes (raises OSError or SslError).
    virtual void writeAll(std::string_view bytes) = 0;
};

} // namespace telmorax::downloader
