#include "downloader/proxy/connect_exchange.h"

#include "core/base64.h"
#include "core/text.h"
#include "downloader/http/request.h"

namespace telmorax::downloader {
namespace {

bool isSpace(char c) {
    return c == ' ' || c == '\t';
}

} // namespace

std::string connectRequestBytes(const Proxy& proxy, const std::string& host, int port,
                                std::string_view userAgent, std::string_view authorization) {
    const std::string authority = bracketedHost(host) + ":" + std::to_string(port);
    std::string request = "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n";
    if (!authorization.empty()) {
        request += "Proxy-Authorization: ";
        request += authorization;
        request += "\r\n";
    } else if (proxy.hasCredentials) {
        request += "Proxy-Authorization: Basic " + encodeBase64(proxy.user + ":" + proxy.password) +
                   "\r\n";
    }
    request += "user-agent: ";
    request += userAgent;
    request += "\r\n\r\n";
    return request;
}

std::vector<std::string> challengeSchemes(const std::vector<std::string>& values) {
    // Each value is read as challenges and auth-params separated by commas; the first token of a
    // piece is a scheme unless it is the name of an auth-param (followed by "=").
    enum class State { pieceStart, token, afterToken, rest, quoted, quotedEscape };
    std::vector<std::string> schemes;
    for (const std::string& value : values) {
        State state = State::pieceStart;
        std::string token;
        const auto endToken = [&](bool isParam) {
            if (!isParam && !token.empty()) {
                schemes.push_back(token);
            }
            token.clear();
        };
        for (const char c : value) {
            switch (state) {
            case State::pieceStart:
                if (c == '=' || c == '"') {
                    state = c == '"' ? State::quoted : State::rest;
                } else if (c != ',' && !isSpace(c)) {
                    token += c;
                    state = State::token;
                }
                break;
            case State::token:
                if (c == '=') {
                    endToken(true);
                    state = State::rest;
                } else if (c == ',') {
                    endToken(false);
                    state = State::pieceStart;
                } else if (isSpace(c)) {
                    state = State::afterToken;
                } else {
                    token += c;
                }
                break;
            case State::afterToken:
                if (c == '=') {
                    endToken(true);
                    state = State::rest;
                } else if (!isSpace(c)) {
                    endToken(false);
                    state = c == ',' ? State::pieceStart : c == '"' ? State::quoted : State::rest;
                }
                break;
            case State::rest:
                if (c == ',') {
                    state = State::pieceStart;
                } else if (c == '"') {
                    state = State::quoted;
                }
                break;
            case State::quoted:
                if (c == '\\') {
                    state = State::quotedEscape;
                } else if (c == '"') {
                    state = State::rest;
                }
                break;
            case State::quotedEscape:
                state = State::quoted;
                break;
            }
        }
        if (state == State::token || state == State::afterToken) {
            endToken(false);
        }
    }
    return schemes;
}

bool offersBasic(const std::vector<std::string>& schemes) {
    for (const std::string& scheme : schemes) {
        if (equalsIgnoringAsciiCase(scheme, "basic")) {
            return true;
        }
    }
    return false;
}

std::vector<std::string> connectionSchemes(const std::vector<std::string>& schemes) {
    std::vector<std::string> chosen;
    for (const char* candidate : {"Negotiate", "NTLM"}) {
        for (const std::string& scheme : schemes) {
            if (equalsIgnoringAsciiCase(scheme, candidate)) {
                chosen.emplace_back(candidate);
                break;
            }
        }
    }
    return chosen;
}

SchemeOffers offeredSchemes(const std::vector<std::string>& schemes, ProxyOrigin origin,
                            bool hasLogin, bool ntlmAllowed) {
    const bool asTheyAre = hasLogin || origin == ProxyOrigin::named || ntlmAllowed;
    SchemeOffers result;
    for (const std::string& scheme : connectionSchemes(schemes)) {
        if (asTheyAre) {
            result.offers.push_back({scheme});
        } else if (scheme == "Negotiate") {
            result.offers.push_back({scheme, NegotiatePackages::withoutNtlm});
        } else {
            result.ntlmWithheld = true;
        }
    }
    return result;
}

std::optional<std::string> challengeToken(const std::vector<std::string>& values,
                                          std::string_view scheme) {
    // A challenge of these schemes is the scheme alone or the scheme, white space and a token68,
    // which holds no comma; the pieces of a value are split at commas outside quoted text.
    const auto tokenOf = [&](std::string_view piece) -> std::optional<std::string> {
        piece = strip(piece);
        std::size_t end = 0;
        while (end < piece.size() && !isSpace(piece[end])) {
            ++end;
        }
        if (!equalsIgnoringAsciiCase(piece.substr(0, end), scheme)) {
            return std::nullopt;
        }
        return std::string(strip(piece.substr(end)));
    };
    for (const std::string& value : values) {
        bool quoted = false;
        bool escaped = false;
        std::size_t start = 0;
        for (std::size_t i = 0; i <= value.size(); ++i) {
            const char c = i < value.size() ? value[i] : ',';
            if (escaped) {
                escaped = false;
            } else if (quoted && c == '\\') {
                escaped = true;
            } else if (c == '"') {
                quoted = !quoted;
            } else if (c == ',' && (!quoted || i == value.size())) {
                if (auto token = tokenOf(std::string_view(value).substr(start, i - start))) {
                    return token;
                }
                start = i + 1;
            }
        }
    }
    return std::nullopt;
}

std::string proxyRefusalMessage(const Proxy& proxy, const ResponseHead& head) {
    const std::string answered =
        "proxy " + proxy.display() + " answered CONNECT with " + head.statusText;
    if (head.statusCode != 407) {
        return answered;
    }
    const std::vector<std::string> schemes =
        challengeSchemes(head.headers.values("proxy-authenticate"));
    std::string offered;
    for (const std::string& scheme : schemes) {
        offered += (offered.empty() ? "" : ", ") + scheme;
    }
    if (offersBasic(schemes)) {
        return answered + (proxy.hasCredentials ? " (its user name or password was refused)"
                                                : " (it asks for a user name and password)");
    }
    if (offered.empty()) {
        return answered + " (it names no authentication scheme)";
    }
    return "proxy " + proxy.display() + " asks for " + shownText(offered) +
           " authentication, which this program does not offer (only Basic): " + head.statusText;
}

} // namespace telmorax::downloader
