#pragma once

// The bytes of a request to a server: the user agent, a host as the request line and Host write
// it, the GET of a URL.

#include "downloader/http/url.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace telmorax::downloader {

// Returns the user agent that every request and CONNECT of program carries:
// "TELMORAX/<version> (<program>; <platform>)", e.g. "TELMORAX/2.0.0 (telmorax-cli; Windows)".
std::string userAgentText(std::string_view version, std::string_view program,
                          std::string_view platform);

// Returns host as a request writes it: an IPv6 literal (it holds ":") in brackets, any other
// host as it is.
std::string bracketedHost(std::string_view host);

// Returns the request bytes of a GET for url: request line, Host, Connection, user-agent (the
// text userAgent) and the empty line, each ended by CR LF.
std::string requestBytes(const Url& url, std::string_view userAgent);

// The validators of a copy that a client keeps, as the server sent them (ETag opaque, with its
// quotes and any "W/"; Last-Modified as its text): empty when the server sent none.
struct Validators {
    std::string etag;
    std::string lastModified;

    // Returns true when neither validator is given.
    [[nodiscard]] bool empty() const noexcept { return etag.empty() && lastModified.empty(); }

    friend bool operator==(const Validators&, const Validators&) = default;
};

// The bound of a validator that is kept and sent back: 1 KiB.
inline constexpr std::size_t maxValidatorBytes = 1024;

// Returns value when it may be kept and sent back as a validator: not empty, at most
// maxValidatorBytes, no control byte (below 0x20 but tab, or 0x7F) and no leading or trailing
// blank; returns the empty text otherwise.
std::string keptValidator(std::string_view value);

// Returns the request bytes of a conditional GET for url: those of requestBytes(url, userAgent)
// with "If-None-Match" (the ETag) and "If-Modified-Since" (the Last-Modified text) before the
// empty line, each only when given and keptValidator keeps it; with no validator,
// requestBytes(url, userAgent).
std::string requestBytes(const Url& url, std::string_view userAgent,
                         const Validators& validators);

} // namespace telmorax::downloader
