#pragma once

// The choice of a proxy: the proxy URL, the NO_PROXY match, and proxyFor, which returns the proxy
// for a URL from its sources in order of precedence: --proxy, then the environment, then the
// system's setting (system_proxy.h, on Windows the user's settings through WinHTTP, looked up
// once per run by lookedUpOnce; the WinHTTP proxy list and bypass list are read by
// winHttpProxyForHttps and winHttpBypassMatches). The CONNECT request and the proxy's answers
// to it are connect_exchange.h's. The proxy's failures are ProxyError (core/errors.h), an
// OSError that names it.

#include "core/errors.h"
#include "downloader/http/url.h"
#include "downloader/proxy/proxy_authentication.h"
#include "downloader/proxy/system_proxy.h"

#include <atomic>
#include <functional>
#include <memory>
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
    ProxyOrigin origin = ProxyOrigin::named;

    // Returns the proxy as it may be shown and logged: "http://host:port", no user information.
    [[nodiscard]] std::string display() const;

    // Returns the user name and password of the URL for a handshake; nothing without them.
    [[nodiscard]] std::optional<ProxyLogin> login() const;
};

// Starts the handshake of a connection-based scheme ("Negotiate", "NTLM") with proxy, Negotiate
// choosing among the packages given; nullptr when the scheme is not offered. Raises OSError when
// the system cannot start it.
using ProxyHandshakes = std::function<std::unique_ptr<ProxyHandshake>(
    const std::string&, const Proxy&, NegotiatePackages)>;

// Returns the proxy of text: "http://[user[:password]@]host[:port][/]", or the same without
// "http://" (as curl reads it); the port defaults to 1080, the user information (everything
// before the last "@") is percent-decoded, and an IPv6 host is written in brackets. Raises
// ValueError, whose message names no piece of the text before its last "@", for another scheme,
// an empty or malformed host, a port outside 1-65535, a path, query or fragment (also a "/", "?"
// or "#" before the last "@"), a bad percent escape, or a user name that holds ":" once decoded.
Proxy parseProxyUrl(std::string_view text);

// Returns text, which may name a proxy URL in any form, as it may be shown: its scheme when
// ":/" follows it, then everything from the text's last "@" on, with "***" in place of what
// stands between them (the user information, whatever it holds); text without "@" unchanged.
std::string redactedProxyText(std::string_view text);

// Returns what a message says of text that parseProxyUrl refused with refusal, both shown
// escaped (shownText): redactedProxyText(text), then the refusal's message in brackets.
std::string notAProxyUrlText(std::string_view text, const ValueError& refusal);

// Returns true when host, the host of a target URL, is one that noProxy (the NO_PROXY list, read
// as curl documents it) exempts from the proxy: "*" as the whole list exempts every host; else
// the entries, separated by commas and white space, are host names and domain suffixes (with or
// without a leading dot, compared without regard to ASCII case) for a host name, and IPv4 or IPv6
// addresses (IPv6 without brackets) or networks "address/bits" for an address, compared as
// numbers. An entry with a port, in brackets or with "*" in it matches no host.
bool noProxyMatches(std::string_view noProxy, std::string_view host);

// Returns the proxy that a WinHTTP proxy list names for an HTTPS fetch: the list holds entries
// separated by ";" or white space, each "[scheme=][scheme://]host[:port]"; the first "https="
// entry, else the first entry without a scheme, as "host[:port]" (a "scheme://" in front
// dropped); empty when the list names none of them or names "DIRECT".
std::string winHttpProxyForHttps(std::string_view proxyList);

// Returns true when a WinHTTP bypass list (entries separated by ";" or white space, compared
// without regard to ASCII case: host patterns with "*" for any run of characters, optionally with
// "scheme://" in front and ":port" after, and "<local>" for a host name without a dot) exempts
// target from the proxy.
bool winHttpBypassMatches(std::string_view bypassList, const Url& target);

// Where the proxy of a fetch comes from, in the order of precedence: the command line (--proxy
// URL, or "none"), then the environment (https_proxy, HTTPS_PROXY, all_proxy or ALL_PROXY, with
// no_proxy or NO_PROXY; settings::Settings),
// then the system's settings (on Windows the user's proxy settings through WinHTTP). No proxy
// setting is ever taken from the update server.
struct ProxySources {
    std::optional<std::string> commandLine; // the value of --proxy when given
    std::string environment;                // the environment's proxy URL; empty: none
    std::string environmentExceptions;      // the environment's NO_PROXY list
    // The system's setting for a URL (looked up at most once per run by the one who supplies
    // it); empty: no system setting.
    std::function<SystemProxySetting(const Url&, const SystemProxyAsk&)> system = nullptr;
    // The handshakes of the connection-based schemes; null: the system's
    // (startProxyHandshake).
    ProxyHandshakes handshakes = nullptr;
    // The variable that environment came from, as messages name it.
    std::string environmentName = "HTTPS_PROXY";
};

// Returns a system source for ProxySources that asks lookup (given the first fetch's URL as
// "scheme://host[:port]/path" and the fetch's ask) at the first fetch only and answers every
// later fetch of the run, copies of it included, with that first answer. No lock is held while
// lookup runs: a fetch that asks meanwhile asks lookup too, and the first answer to arrive is
// kept. What lookup raises (CancelledError for a stop) reaches the fetch, and the next fetch asks
// again.
std::function<SystemProxySetting(const Url&, const SystemProxyAsk&)> lookedUpOnce(
    std::function<SystemProxySetting(const std::string& url, const SystemProxyAsk& ask)> lookup);

// Returns the line of a run whose system proxy look-up gave up on the auto-config script
// (script, its URL; empty: the automatic detection) after bound seconds: "Proxy-Suche: " and
// which did not answer in time, then that the connection goes direct (direct) or through the
// settings' fixed proxy. The URL is shown redacted (redactedProxyText) and escaped (shownText).
std::string unansweredProxyScriptLine(std::string_view script, long long boundSeconds, bool direct);

// Returns the proxy for a fetch of target, or nothing for a direct connection: the command line's
// when given ("none": direct, for every URL), else the environment's unless its NO_PROXY list
// exempts target's host, else the system's (winHttpProxyForHttps of its list, asked with ask,
// with the setting's origin) unless its bypass list exempts target. Raises ValueError (naming
// the source and notAProxyUrlText, never the password) for a proxy URL that parseProxyUrl
// refuses, and what the system source raises (CancelledError for a stop while it waits).
std::optional<Proxy> proxyFor(const ProxySources& sources, const Url& target,
                              const SystemProxyAsk& ask = {});

} // namespace telmorax::downloader
