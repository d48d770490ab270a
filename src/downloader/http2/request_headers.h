#pragma once

// The header list of an HTTP/2 GET: the same request as the HTTP/1.1 bytes (http/request.h) carry,
// in the lower case that HTTP/2 requires and with the pseudo-headers in place of the request line
// and Host; HTTP/2 has no Connection header.

#include "downloader/http/request.h"
#include "downloader/http/url.h"

#include <string>
#include <string_view>
#include <vector>

namespace telmorax::downloader {

// One field of an HTTP/2 header list, its name in lower case.
struct HeaderField {
    std::string name;
    std::string value;

    friend bool operator==(const HeaderField&, const HeaderField&) = default;
};

// Returns the header list of a GET for url: ":method" GET, ":scheme", ":authority" (the host as
// Host writes it, with the port when url gives one), ":path" (path and query, "/" at least),
// "user-agent" (userAgent), then "if-none-match" (the ETag) and "if-modified-since" (the
// Last-Modified text), each only when given and keptValidator keeps it.
std::vector<HeaderField> http2RequestHeaders(const Url& url, std::string_view userAgent,
                                             const Validators& validators);

} // namespace telmorax::downloader
