#pragma once

// The connection-based authentication schemes with a proxy (Negotiate, NTLM): the tokens of the
// handshake that a CONNECT carries in Proxy-Authorization. On Windows through SSPI (secur32.dll
// bound by name at the first handshake; missing, no scheme is offered), with the signed-in user's
// credentials or those that the proxy URL names; natively no such scheme is offered.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace telmorax::downloader {

// The user name and password that the proxy URL names for a handshake ("DOMAIN\user" or
// "user@domain" or "user").
struct ProxyLogin {
    std::string user;
    std::string password; // never logged or shown
};

// One handshake of a connection-based scheme, its tokens raw (not Base64-encoded).
class ProxyHandshake {
public:
    virtual ~ProxyHandshake() = default;

    // Returns the next token to send, given the proxy's token (empty for the first one); raises
    // OSError with the system's text when the system cannot make one (no credentials, a token it
    // does not accept).
    virtual std::string next(std::string_view challenge) = 0;

    // Returns true once the token last returned was the handshake's last one.
    [[nodiscard]] virtual bool finished() const noexcept = 0;
};

// The security packages that Negotiate may choose between: Kerberos and NTLM, or Kerberos alone
// (NTLM excluded, so that a host that holds no Kerberos name of its own gets nothing that could
// be relayed or cracked).
enum class NegotiatePackages { kerberosAndNtlm, withoutNtlm };

// Returns a handshake of scheme ("Negotiate" or "NTLM", compared without regard to ASCII case)
// with the proxy at host, with login's credentials or else the signed-in user's, Negotiate
// choosing among packages; nullptr when this system does not offer scheme (always natively), and
// for NTLM when packages exclude it. Raises OSError when the system offers the scheme but refuses
// the credentials.
std::unique_ptr<ProxyHandshake> startProxyHandshake(std::string_view scheme,
                                                    const std::string& host,
                                                    const std::optional<ProxyLogin>& login,
                                                    NegotiatePackages packages);

} // namespace telmorax::downloader
