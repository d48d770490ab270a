#include "downloader/http2/session.h"

// A build without HTTP/2: the TLS client offers HTTP/1.1 alone, and no session is made.

namespace telmorax::downloader {

std::string_view alpnOffer() noexcept {
    return {};
}

std::unique_ptr<Http2Session> http2Session(Connection&) {
    return nullptr;
}

} // namespace telmorax::downloader
