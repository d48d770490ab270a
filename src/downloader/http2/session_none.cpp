#include "downloader/http2/session.h"

// A build without HTTP/2: the TLS client offers HTTP/1.1 alone, and no HTTP/2 connection is made.

namespace telmorax::downloader {

std::string_view alpnOffer() noexcept {
    return {};
}

std::shared_ptr<Http2Connection> http2Connection(std::unique_ptr<Connection>) {
    return nullptr;
}

} // namespace telmorax::downloader
