#pragma once

// The CONNECT exchange with a proxy: the request bytes, the challenges of a 407 (the schemes
// they offer, the ones that may answer for the proxy's origin, the token of a handshake) and
// the message of a refusal. The tunnel (tunnel.h) holds the conversation.

#include "downloader/http/response.h"
#include "downloader/proxy/proxy.h"
#include "downloader/proxy/proxy_authentication.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace telmorax::downloader {

// Returns the request bytes of a CONNECT to host:port through proxy: the request line, Host, a
// Proxy-Authorization (authorization when given, e.g. "NTLM <token>"; else of the Basic scheme
// when proxy has credentials), user-agent (the text userAgent) and the empty line, each ended by
// CR LF.
std::string connectRequestBytes(const Proxy& proxy, const std::string& host, int port,
                                std::string_view userAgent, std::string_view authorization = {});

// Returns the authentication schemes that the Proxy-Authenticate values of an answer offer, each
// as written ("Basic", "NTLM", "Negotiate"), in order: the first token of every challenge, where
// challenges are separated by commas outside quoted text and auth-params (token=value) are
// skipped.
std::vector<std::string> challengeSchemes(const std::vector<std::string>& values);

// Returns true when schemes (challengeSchemes) offer Basic (in any case).
bool offersBasic(const std::vector<std::string>& schemes);

// Returns the connection-based schemes of schemes (challengeSchemes) to try, in this order:
// "Negotiate", then "NTLM", each once and as written here, when offered (in any case).
std::vector<std::string> connectionSchemes(const std::vector<std::string>& schemes);

// A connection-based scheme that may be offered to a proxy, and the packages that Negotiate may
// choose between.
struct SchemeOffer {
    std::string scheme; // "Negotiate" or "NTLM"
    NegotiatePackages packages = NegotiatePackages::kerberosAndNtlm;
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
