#include "downloader/proxy/tunnel.h"

#include "core/base64.h"
#include "core/errors.h"
#include "downloader/http/byte_stream.h"
#include "downloader/http/response.h"
#include "downloader/proxy/connect_exchange.h"
#include "settings/settings.h"

#include <optional>
#include <vector>

namespace telmorax::downloader {
namespace {

// The most CONNECTs of one handshake (Negotiate takes at most three legs).
constexpr int maxHandshakeLegs = 8;

// The TCP connection of a tunnel as the source of the proxy's answers (not owned).
class TcpSource final : public ByteSource {
public:
    explicit TcpSource(platform::TcpConnection& tcp) : tcp_(tcp) {}
    std::size_t readSome(char* buffer, std::size_t size) override {
        return tcp_.readSome(buffer, size);
    }

private:
    platform::TcpConnection& tcp_;
};

// One connection to the proxy with the reader of its answers.
class ProxyLink {
public:
    ProxyLink(const Proxy& proxy, const settings::NetworkTimeouts& timeouts,
              const std::atomic<bool>* stop)
        : proxy_(proxy) {
        try {
            tcp_ = platform::connectTcp(proxy.host, proxy.port, timeouts.connectSeconds,
                                        timeouts.stallSeconds, stop);
        } catch (const OSError& error) {
            throw failed(error);
        }
        source_.emplace(*tcp_);
        reader_.emplace(*source_);
    }

    // Sends request and returns the head of the proxy's final answer.
    ResponseHead ask(const std::string& request) {
        return namingTheProxy([&] {
            tcp_->writeAll(request);
            return readFinalResponseHead(*reader_);
        });
    }

    // Reads and drops the body of an answer that is no tunnel; returns true when the connection
    // may carry the next CONNECT.
    bool dropBody(const ResponseHead& head) {
        return namingTheProxy([&] {
            const BodyFraming framing = bodyFraming(head);
            DroppedBody dropped;
            readBodyTo(*reader_, framing, dropped);
            return connectionPersists(head, framing);
        });
    }

    // Returns the connection once the tunnel is open; raises when bytes came after the answer.
    std::unique_ptr<platform::TcpConnection> tunnel() {
        // The server speaks inside the tunnel only after the client's first TLS bytes.
        if (reader_->buffered() != 0) {
            throw ProxyError("proxy " + proxy_.display() +
                             " sent bytes after its answer to CONNECT");
        }
        reader_.reset();
        source_.reset();
        return std::move(tcp_);
    }

private:
    ProxyError failed(const OSError& error) const {
        // The proxy cannot be reached, or its connection broke: not a refusal.
        return classed(
            ProxyError("proxy " + proxy_.display() + ": " + error.message(), error.code()),
            FailureClass::unreachable);
    }

    // Returns what exchange returns; its failures of the connection and the answer become
    // ProxyErrors that name the proxy (CancelledError passes).
    template <typename Exchange> auto namingTheProxy(Exchange exchange) -> decltype(exchange()) {
        try {
            return exchange();
        } catch (const OSError& error) {
            throw failed(error);
        } catch (const ProtocolError& error) {
            throw unreadable(error);
        } catch (const ValueError& error) {
            throw unreadable(error);
        }
    }
    ProxyError unreadable(const Error& error) const {
        return ProxyError("proxy " + proxy_.display() +
                          " answered CONNECT unreadably: " + error.message());
    }

    const Proxy& proxy_;
    std::unique_ptr<platform::TcpConnection> tcp_;
    std::optional<TcpSource> source_;
    std::optional<BufferedReader> reader_;
};

// Whose credentials a handshake of offer uses, for its messages.
std::string whose(const Proxy& proxy, const SchemeOffer& offer) {
    if (proxy.hasCredentials) {
        return "with the proxy URL's user name and password";
    }
    return offer.packages == NegotiatePackages::withoutNtlm
               ? "with the signed-in user's credentials, NTLM excluded"
               : "with the signed-in user's credentials";
}

// Returns the ProxyError of the system's failure to begin or go on with a handshake of offer.
ProxyError handshakeFailure(const Proxy& proxy, const SchemeOffer& offer, const OSError& error) {
    return ProxyError("proxy " + proxy.display() + " asks for " + offer.scheme +
                          " authentication, which failed " + whose(proxy, offer) + ": " +
                          error.message(),
                      error.code());
}

// Returns the refusal of a proxy that asks for NTLM, which is withheld from it for its origin
// (answered with head).
ProxyError ntlmWithheld(const Proxy& proxy, const ResponseHead& head) {
    const std::string chosenBy = proxy.origin == ProxyOrigin::automaticDetection
                                     ? "automatic detection"
                                     : "an auto-config script not fetched over https";
    return ProxyError("proxy " + proxy.display() +
                      " asks for NTLM authentication, which is not offered to a proxy that " +
                      chosenBy + " chose (set the policy value " +
                      std::string(settings::allowNtlmToDetectedProxyValue) + " of HKLM\\" +
                      std::string(settings::policyKey) + " to 1 to allow it): " + head.statusText);
}

// Returns the next token of handshake, raising ProxyError with the system's text when it cannot
// make one.
std::string nextToken(ProxyHandshake& handshake, std::string_view challenge, const Proxy& proxy,
                      const SchemeOffer& offer) {
    try {
        return handshake.next(challenge);
    } catch (const OSError& error) {
        throw handshakeFailure(proxy, offer, error);
    }
}

// A handshake begun: the system's side and its first token.
struct StartedHandshake {
    SchemeOffer offer;
    std::unique_ptr<ProxyHandshake> handshake;
    std::string token;
};

// Returns the handshake of offer begun with its first token; nothing when the system does not
// offer its scheme. Raises ProxyError with the system's text when it offers it and cannot begin.
std::optional<StartedHandshake> startHandshake(const SchemeOffer& offer, const Proxy& proxy,
                                               const ProxyHandshakes& handshakes) {
    std::unique_ptr<ProxyHandshake> handshake;
    try {
        handshake = handshakes ? handshakes(offer.scheme, proxy, offer.packages)
                               : startProxyHandshake(offer.scheme, proxy.host, proxy.login(),
                                                     offer.packages);
    } catch (const OSError& error) {
        throw handshakeFailure(proxy, offer, error);
    }
    if (!handshake) {
        return std::nullopt;
    }
    std::string token = nextToken(*handshake, {}, proxy, offer);
    return StartedHandshake{offer, std::move(handshake), std::move(token)};
}

// Runs the begun handshake after the 407 head on link (replaced when the proxy closes it before
// the first token); returns the head of the proxy's last answer.
ResponseHead authenticate(std::unique_ptr<ProxyLink>& link, ResponseHead head,
                          StartedHandshake started, const Proxy& proxy, const std::string& host,
                          int port, const settings::NetworkTimeouts& timeouts,
                          const std::atomic<bool>* stop, std::string_view userAgent) {
    const SchemeOffer& offer = started.offer;
    const std::string& scheme = offer.scheme;
    ProxyHandshake& handshake = *started.handshake;
    std::string token = std::move(started.token);
    for (int leg = 0; leg < maxHandshakeLegs; ++leg) {
        if (!link->dropBody(head)) {
            if (leg != 0) {
                throw ProxyError("proxy " + proxy.display() + " closed the connection during " +
                                 scheme + " authentication: " + head.statusText);
            }
            link = std::make_unique<ProxyLink>(proxy, timeouts, stop);
        }
        head = link->ask(
            connectRequestBytes(proxy, host, port, userAgent, scheme + " " + encodeBase64(token)));
        if (head.statusCode != 407) {
            return head;
        }
        const std::optional<std::string> challenge =
            challengeToken(head.headers.values("proxy-authenticate"), scheme);
        if (!challenge || challenge->empty() || handshake.finished()) {
            throw ProxyError("proxy " + proxy.display() + " refused the " + scheme +
                             " authentication " + whose(proxy, offer) + ": " + head.statusText);
        }
        std::string decoded;
        try {
            decoded = decodeBase64(*challenge);
        } catch (const ValueError&) {
            throw ProxyError("proxy " + proxy.display() + " answered " + scheme +
                             " authentication with a token that is no Base64: " + head.statusText);
        }
        token = nextToken(handshake, decoded, proxy, offer);
    }
    throw ProxyError("proxy " + proxy.display() + " did not end its " + scheme +
                     " authentication after " + std::to_string(maxHandshakeLegs) + " requests");
}

} // namespace

std::unique_ptr<platform::TcpConnection>
openTunnel(const Proxy& proxy, const std::string& host, int port,
           const settings::NetworkTimeouts& timeouts, const std::atomic<bool>* stop,
           const ProxyHandshakes& handshakes, std::string_view userAgent) {
    auto link = std::make_unique<ProxyLink>(proxy, timeouts, stop);
    ResponseHead head = link->ask(connectRequestBytes(proxy, host, port, userAgent));
    if (head.statusCode == 407) {
        const std::vector<std::string> schemes =
            challengeSchemes(head.headers.values("proxy-authenticate"));
        // Basic credentials that were sent and refused are the answer; a handshake would not
        // mend them.
        if (!(proxy.hasCredentials && offersBasic(schemes))) {
            // The signed-in user's NTLM response goes only to a proxy that a setting named,
            // unless the admin's policy allows it for the others.
            const bool askPolicy = proxy.origin != ProxyOrigin::named && !proxy.hasCredentials &&
                                   !connectionSchemes(schemes).empty();
            const SchemeOffers offers =
                offeredSchemes(schemes, proxy.origin, proxy.hasCredentials,
                               askPolicy && settings::ntlmToDetectedProxyAllowed());
            // The first scheme that the system can begin is used; when none can, NTLM withheld
            // or else the last failure is the answer.
            std::optional<StartedHandshake> started;
            std::optional<ProxyError> failure;
            for (const SchemeOffer& offer : offers.offers) {
                try {
                    started = startHandshake(offer, proxy, handshakes);
                } catch (const ProxyError& error) {
                    failure = error;
                }
                if (started) {
                    break;
                }
            }
            if (started) {
                head = authenticate(link, std::move(head), std::move(*started), proxy, host, port,
                                    timeouts, stop, userAgent);
            } else if (offers.ntlmWithheld) {
                const ProxyError withheld = ntlmWithheld(proxy, head);
                throw failure
                    ? ProxyError(withheld.message() + "; " + failure->message(), failure->code())
                    : withheld;
            } else if (failure) {
                throw *failure;
            }
        }
    }
    if (head.statusCode < 200 || head.statusCode > 299) {
        throw ProxyError(proxyRefusalMessage(proxy, head));
    }
    return link->tunnel();
}

} // namespace telmorax::downloader
