#pragma once

// URLs and redirect targets.

#include <cstddef>
#include <string>
#include <string_view>

namespace telmorax::downloader {

// The parts of a URL, as the HTTP client uses them: scheme://user:password@host:port/path?q#a.
struct Url {
    std::string scheme;
    std::string userInfo; // "user" or "user:password", without the "@"
    std::string host;     // without the brackets of an IPv6 literal
    std::string port;     // empty when the URL names none
    std::string path;
    std::string query;
    std::string fragment;
};

// Returns the parts of text; a text without "//" after its scheme has no host. Never fails: the
// client raises its own errors for a URL it cannot use.
Url parseUrl(std::string_view text);

// Returns the URL of a redirect to `location` from `previous`: a Location with a host is used
// whole; one without a host but with a path keeps scheme, host, port and user information of
// previous and takes path, query and fragment from location (the path is not resolved).
Url redirectTarget(const Url& previous, std::string_view location);

// Returns the length of the scheme name at the start of text (a letter, then letters, digits,
// "+", "-" and "."), 0 when text does not begin with a letter.
std::size_t schemeNameLength(std::string_view text);

// Returns true when host is an IPv4 or IPv6 address literal (no SNI is sent for those).
bool isIpLiteral(std::string_view host);

} // namespace telmorax::downloader
