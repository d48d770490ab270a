#pragma once

// The proxy: the proxy URL, the NO_PROXY match, and proxyFor, which returns the proxy for a URL
// from its sources in order of precedence: --proxy, then the environment, then the system's setting
// (platform/system_proxy.h, on Windows the user's settings through WinHTTP, looked up once per run
// by lookedUpOnce; the WinHTTP proxy list and bypass list are read by winHttpProxyForHttps and
// winHttpBypassMatches); the CONNECT request and the refusals of the proxy. The proxy's failures
// are ProxyError (core/errors.h), an OSError that names it.

#include "core/errors.h"
#include "core/progress_log.h"
#include "downloader/response.h"
#include "downloader/url.h"
#include "platform/proxy_authentication.h"
#include "platform/system_proxy.h"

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

// Who chose a proxy, which decides whether the signed-in user's NTLM response may go to it.
enum class ProxyOrigin {
    named,              // --proxy, the environment, the user's fixed proxy, an https auto-config
    automaticDetection, // the auto-config script that the system's automatic detection found
    scriptWithoutHttps, // an auto-config script not fetched over https (plain http, say)
};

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
    [[nodiscard]] std::optional<platform::ProxyLogin> login() const;
};

// Starts the handshake of a connection-based scheme ("Negotiate", "NTLM") with proxy, Negotiate
// choosing among the packages given; nullptr when the scheme is not offered. Raises OSError when
// the system cannot start it.
using ProxyHandshakes = std::function<std::unique_ptr<platform::ProxyHandshake>(
    const std::string&, const Proxy&, platform::NegotiatePackages)>;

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

// What the system's settings say of the proxy of a fetch, as WinHTTP gives it.
struct SystemProxySetting {
    std::string proxyList;  // WinHTTP's proxy string; empty: direct
    std::string bypassList; // WinHTTP's bypass list
    ProxyOrigin origin = ProxyOrigin::named; // how the settings chose it
};

// What a fetch hands the system source besides its URL.
struct SystemProxyAsk {
    // The fetch's stop flag (not owned; null: none): a look-up that waits ends with
    // CancelledError soon after it is set.
    const std::atomic<bool>* stop = nullptr;
    LogSink* log = nullptr; // where the look-up's own line goes (null: nowhere)
};

// Returns the origin of a proxy that the system's settings chose by choice: named for the fixed
// proxy and for an auto-config script whose URL (autoConfigUrl) is https, scriptWithoutHttps for
// a script at any other URL, automaticDetection for the script that automatic detection found.
ProxyOrigin systemProxyOrigin(platform::SystemProxyChoice choice, std::string_view autoConfigUrl);

// Returns the setting of the system's answer (nothing: no setting, direct), its origin by
// systemProxyOrigin.
SystemProxySetting systemProxySetting(const std::optional<platform::SystemProxy>& system);

// Where the proxy of a fetch comes from, in the order of precedence: the command line (--proxy
// URL, or "none"), then the environment (https_proxy, HTTPS_PROXY, all_proxy or ALL_PROXY, with
// no_proxy or NO_PROXY; platform::Settings),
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
    // (platform::startProxyHandshake).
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
std::string unansweredProxyScriptLine(std::string_view script, long long boundSeconds,
                                      bool direct);

// Returns the proxy for a fetch of target, or nothing for a direct connection: the command line's
// when given ("none": direct, for every URL), else the environment's unless its NO_PROXY list
// exempts target's host, else the system's (winHttpProxyForHttps of its list, asked with ask,
// with the setting's origin) unless its bypass list exempts target. Raises ValueError (naming
// the source and notAProxyUrlText, never the password) for a proxy URL that parseProxyUrl
// refuses, and what the system source raises (CancelledError for a stop while it waits).
std::optional<Proxy> proxyFor(const ProxySources& sources, const Url& target,
                              const SystemProxyAsk& ask = {});

// Returns the request bytes of a CONNECT to host:port through proxy: the request line, Host, a
// Proxy-Authorization (authorization when given, e.g. "NTLM <token>"; else of the Basic scheme
// when proxy has credentials), user-agent and the empty line, each ended by CR LF.
std::string connectRequestBytes(const Proxy& proxy, const std::string& host, int port,
                                std::string_view authorization = {});

// Returns the authentication schemes that the Proxy-Authenticate values of an answer offer, each
// as written ("Basic", "NTLM", "Negotiate"), in order: the first token of every challenge, where
// challenges are separated by commas outside quoted text and auth-params (token=value) are
// skipped.
std::vector<std::string> challengeSchemes(const std::vector<std::string>& values);

// Returns the connection-based schemes of schemes (challengeSchemes) to try, in this order:
// "Negotiate", then "NTLM", each once and as written here, when offered (in any case).
std::vector<std::string> connectionSchemes(const std::vector<std::string>& schemes);

// A connection-based scheme that may be offered to a proxy, and the packages that Negotiate may
// choose between.
struct SchemeOffer {
    std::string scheme; // "Negotiate" or "NTLM"
    platform::NegotiatePackages packages = platform::NegotiatePackages::kerberosAndNtlm;
    bool operator==(const SchemeOffer&) const = default;
};

// The connection-based schemes that may be offered to a proxy.
struct SchemeOffers {
    std::vector<SchemeOffer> offers; // in the order to try
    bool ntlmWithheld = false;       // the proxy asks for NTLM, which is not offered to it
    bool operator==(const SchemeOffers&) const = default;
};

// Returns what may answer a proxy of origin that offers schemes (challengeSchemes): each of
// connectionSchemes(schemes) as it is when the proxy URL names a user (hasLogin: its own user
// name and password answer), when origin is named, or when ntlmAllowed (the admin's policy
// value, ntlmToDetectedProxyAllowed); else the signed-in user's credentials must not reach a
// host that nobody named, so Negotiate is offered with Kerberos alone and NTLM is withheld.
SchemeOffers offeredSchemes(const std::vector<std::string>& schemes, ProxyOrigin origin,
                            bool hasLogin, bool ntlmAllowed);

// Returns the token (its Base64 text) that the Proxy-Authenticate values of an answer give for
// scheme ("NTLM TlRM..."): empty when the scheme is offered without one, nothing when the values
// do not offer scheme.
std::optional<std::string> challengeToken(const std::vector<std::string>& values,
                                          std::string_view scheme);

// Returns the message of a proxy's answer to CONNECT that is not 2xx, naming the proxy (as
// display() shows it) and the status; a 407 that offers only schemes other than Basic names the
// schemes it asked for.
std::string proxyRefusalMessage(const Proxy& proxy, const ResponseHead& head);

} // namespace telmorax::downloader
