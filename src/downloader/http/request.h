#pragma once

// The bytes of a request to a server: the user agent, a host as the request line and Host write
// it, the GET of a URL.

#include "downloader/http/url.h"

#include <string>
#include <string_view>

namespace telmorax::downloader {

// The user agent that every request carries.
inline constexpr const char* userAgent = "TELMORAX/2.0";

// Returns host as a request writes it: an IPv6 literal (it holds ":") in brackets, any other
// host as it is.
std::string bracketedHost(std::string_view host);

// Returns the request bytes of a GET for url: request line, Host, Connection, user-agent and the
// empty line, each ended by CR LF.
std::string requestBytes(const Url& url);

} // namespace telmorax::downloader
