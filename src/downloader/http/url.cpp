#include "downloader/http/url.h"

#include "core/text.h"

namespace telmorax::downloader {
namespace {

// Returns the length of a scheme followed by ":" at the start of text, or 0.
std::size_t schemeLength(std::string_view text) {
    const std::size_t i = schemeNameLength(text);
    return i > 0 && i < text.size() && text[i] == ':' ? i : 0;
}

void splitAuthority(std::string_view authority, Url& url) {
    const auto at = authority.rfind('@');
    if (at != std::string_view::npos) {
        url.userInfo = std::string(authority.substr(0, at));
        authority.remove_prefix(at + 1);
    }
    if (!authority.empty() && authority.front() == '[') {
        const auto close = authority.find(']');
        url.host = std::string(authority.substr(
            1, close == std::string_view::npos ? std::string_view::npos : close - 1));
        if (close != std::string_view::npos && close + 1 < authority.size() &&
            authority[close + 1] == ':') {
            url.port = std::string(authority.substr(close + 2));
        }
        return;
    }
    const auto colon = authority.rfind(':');
    if (colon == std::string_view::npos) {
        url.host = std::string(authority);
        return;
    }
    url.host = std::string(authority.substr(0, colon));
    url.port = std::string(authority.substr(colon + 1));
}

} // namespace

std::size_t schemeNameLength(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!letter && (i == 0 || !((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'))) {
            break;
        }
        ++i;
    }
    return i;
}

Url parseUrl(std::string_view text) {
    Url url;
    const std::size_t scheme = schemeLength(text);
    if (scheme > 0) {
        url.scheme = asciiLower(text.substr(0, scheme));
        text.remove_prefix(scheme + 1);
    }
    if (const auto hash = text.find('#'); hash != std::string_view::npos) {
        url.fragment = std::string(text.substr(hash + 1));
        text = text.substr(0, hash);
    }
    if (const auto question = text.find('?'); question != std::string_view::npos) {
        url.query = std::string(text.substr(question + 1));
        text = text.substr(0, question);
    }
    if (text.substr(0, 2) == "//") {
        text.remove_prefix(2);
        const auto slash = text.find('/');
        splitAuthority(text.substr(0, slash), url);
        text = slash == std::string_view::npos ? std::string_view{} : text.substr(slash);
    }
    url.path = std::string(text);
    return url;
}

Url redirectTarget(const Url& previous, std::string_view location) {
    Url target = parseUrl(location);
    if (target.host.empty() && !target.path.empty()) {
        target.scheme = previous.scheme;
        target.userInfo = previous.userInfo;
        target.host = previous.host;
        target.port = previous.port;
    }
    return target;
}

bool isIpLiteral(std::string_view host) {
    if (host.find(':') != std::string_view::npos) {
        return true; // IPv6
    }
    int parts = 0;
    std::size_t digits = 0;
    for (const char c : host) {
        if (c == '.') {
            if (digits == 0) {
                return false;
            }
            ++parts;
            digits = 0;
        } else if (c >= '0' && c <= '9' && digits < 3) {
            ++digits;
        } else {
            return false;
        }
    }
    return parts == 3 && digits > 0;
}

} // namespace telmorax::downloader
