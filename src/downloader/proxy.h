#pragma once

#include "downloader/response.h"
#include "downloader/url.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace telmorax::downloader {

// The port of a proxy URL that names none, as curl takes it.
inline constexpr int defaultProxyPort = 1080;

// An HTTP proxy that the fetches go through by CONNECT tunnels.
struct Proxy {
    std::string host; // without the brackets of an IPv6 literal
    int port = defaultProxyPort;
    bool hasCredentials = false; // the URL had user information
    std::string user;            // percent-decoded
    std::string password;        // percent-decoded; never logged or shown

    // Returns the proxy as it may be shown and logged: "http://host:port", no user information.
    [[nodiscard]] std::string display() const;
};

// Returns the proxy of text: "http://[user[:password]@]host[:port][/]", or the same without
// "http://" (as curl reads it); the port defaults to 1080 and the user information is
// percent-decoded. Raises ValueError, whose message never holds the password, for another scheme,
// an empty or malformed host, a port outside 1-65535, a path, query or fragment, a bad percent
// escape, or a user name that holds ":" once decoded.
Proxy parseProxyUrl(std::string_view text);

// Returns text with the user information of its authority replaced by "***" (for messages about a
// text that is not a proxy URL).
std::string redactedProxyText(std::string_view text);

// Returns true when host, the host of a target URL, is one that noProxy (the NO_PROXY list: host
// names, domain suffixes with or without a leading dot, "*" for all, IP addresses, separated by
// commas; white space around an entry and an entry's port ignored; compared without regard to
// ASCII case) exempts from the proxy.
bool noProxyMatches(std::string_view noProxy, std::string_view host);

// Where the proxy of a fetch comes from, in the order of precedence: the command line (--proxy
// URL, or "none"), then the environment (https_proxy or HTTPS_PROXY, with no_proxy or NO_PROXY).
// No proxy setting is ever taken from the update server.
struct ProxySources {
    std::optional<std::string> commandLine; // the value of --proxy when given
    std::string environment;                // the environment's proxy URL; empty: none
    std::string environmentExceptions;      // the environment's NO_PROXY list
};

// Returns the proxy for a fetch of target, or nothing for a direct connection: the command line's
// when given ("none": direct, for every URL), else the environment's unless its NO_PROXY list
// exempts target's host. Raises ValueError (naming the source, never the password) for a proxy
// URL that parseProxyUrl refuses.
std::optional<Proxy> proxyFor(const ProxySources& sources, const Url& target);

// Returns the request bytes of a CONNECT to host:port through proxy: the request line, Host, a
// Proxy-Authorization of the Basic scheme when proxy has credentials, user-agent and the empty
// line, each ended by CR LF.
std::string connectRequestBytes(const Proxy& proxy, const std::string& host, int port);

// Returns the authentication schemes that the Proxy-Authenticate values of an answer offer, each
// as written ("Basic", "NTLM", "Negotiate"), in order: the first token of every challenge, where
// challenges are separated by commas outside quoted text and auth-params (token=value) are
// skipped.
std::vector<std::string> challengeSchemes(const std::vector<std::string>& values);

// Returns the message of a proxy's answer to CONNECT that is not 2xx, naming the proxy (as
// display() shows it) and the status; a 407 that offers only schemes other than Basic names the
// schemes it asked for.
std::string proxyRefusalMessage(const Proxy& proxy, const ResponseHead& head);

} // namespace telmorax::downloader
