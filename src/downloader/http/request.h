#pragma once

// The bytes of a request to a server: the user agent, a host as the request line and Host write
// it, the GET of a URL.

#include "downloader/http/url.h"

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

} // namespace telmorax::downloader
