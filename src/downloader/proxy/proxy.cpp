#include "downloader/proxy/proxy.h"

#include "core/errors.h"
#include "core/text.h"
#include "downloader/http/request.h"
#include "downloader/http/url.h"
#include "downloader/proxy/ip_address.h"

#include <memory>
#include <mutex>

namespace telmorax::downloader {
namespace {

// Returns text with its percent escapes decoded; raises ValueError naming what (never the text:
// it may be the password) for an escape that is not "%" and two hexadecimal digits.
std::string percentDecoded(std::string_view text, const char* what) {
    enum class State { plain, firstDigit, secondDigit };
    State state = State::plain;
    std::string decoded;
    int high = 0;
    for (const char c : text) {
        switch (state) {
        case State::plain:
            if (c == '%') {
                state = State::firstDigit;
            } else {
                decoded += c;
            }
            break;
        case State::firstDigit:
            high = hexDigitValue(c);
            if (high < 0) {
                throw ValueError(std::string("bad percent escape in the proxy's ") + what);
            }
            state = State::secondDigit;
            break;
        case State::secondDigit: {
            const int low = hexDigitValue(c);
            if (low < 0) {
                throw ValueError(std::string("bad percent escape in the proxy's ") + what);
            }
            decoded += static_cast<char>(high * 16 + low);
            state = State::plain;
            break;
        }
        }
    }
    if (state != State::plain) {
        throw ValueError(std::string("bad percent escape in the proxy's ") + what);
    }
    return decoded;
}

bool isHostCharacter(char c) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    return letter || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
}

// Returns the host of hostPort ("host[:port]" or "[IPv6]:port") and sets port; raises
// ValueError for a host that is empty or malformed.
std::string splitHostPort(std::string_view hostPort, std::string& port) {
    if (!hostPort.empty() && hostPort.front() == '[') {
        const auto close = hostPort.find(']');
        const std::string_view after =
            close == std::string_view::npos ? std::string_view{} : hostPort.substr(close + 1);
        if (close == std::string_view::npos || (!after.empty() && after.front() != ':')) {
            throw ValueError("not a host name: " + std::string(hostPort));
        }
        const std::string host(hostPort.substr(1, close - 1));
        if (host.empty()) {
            throw ValueError("no host in the proxy URL");
        }
        const auto address = parseIpAddress(host);
        if (!address || !address->ipv6) {
            throw ValueError("not a host name: " + host);
        }
        port = after.empty() ? std::string() : std::string(after.substr(1));
        return host;
    }
    const auto colon = hostPort.rfind(':');
    const std::string host(hostPort.substr(0, colon));
    port =
        colon == std::string_view::npos ? std::string() : std::string(hostPort.substr(colon + 1));
    if (host.empty()) {
        throw ValueError("no host in the proxy URL");
    }
    for (const char c : host) {
        if (!isHostCharacter(c)) {
            throw ValueError("not a host name: " + host);
        }
    }
    return host;
}

int checkedPort(const std::string& port) {
    if (port.empty()) {
        return defaultProxyPort;
    }
    if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) {
        throw ValueError("not a port: " + port);
    }
    const long long value = parseDecimal(port);
    if (value < 1 || value > 65535) {
        throw ValueError("not a port: " + port);
    }
    return static_cast<int>(value);
}

bool isSpace(char c) {
    return c == ' ' || c == '\t';
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isSpace(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isSpace(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// Returns the entries of a NO_PROXY list: the pieces between commas and white space, empty ones
// left out.
std::vector<std::string_view> noProxyEntries(std::string_view list) {
    std::vector<std::string_view> entries;
    std::size_t start = 0;
    while (start < list.size()) {
        const auto end = list.find_first_of(", \t\r\n", start);
        const auto stop = end == std::string_view::npos ? list.size() : end;
        if (stop > start) {
            entries.push_back(list.substr(start, stop - start));
        }
        start = stop + 1;
    }
    return entries;
}

// Returns true when a NO_PROXY entry, an address or a network "address/bits", holds address.
bool entryHoldsAddress(std::string_view entry, const IpAddress& address) {
    const auto slash = entry.find('/');
    const auto network = parseIpAddress(entry.substr(0, slash));
    if (!network) {
        return false;
    }
    if (slash == std::string_view::npos) {
        return inNetwork(address, *network, network->bits());
    }
    const std::string_view bits = entry.substr(slash + 1);
    if (bits.empty() || bits.size() > 3 ||
        bits.find_first_not_of("0123456789") != std::string_view::npos) {
        return false;
    }
    return inNetwork(address, *network, static_cast<int>(parseDecimal(bits)));
}

// Returns true when a NO_PROXY entry, a host name or a domain suffix (a leading dot and a
// trailing one dropped), names host (lower case, without a trailing dot); an entry that holds
// ":", "/", "[", "]" or "*" names no host.
bool entryNamesHost(std::string_view entry, const std::string& host) {
    if (!entry.empty() && entry.front() == '.') {
        entry.remove_prefix(1);
    }
    if (!entry.empty() && entry.back() == '.') {
        entry.remove_suffix(1);
    }
    const std::string name = asciiLower(entry);
    // A port, brackets, a network or a wildcard: no host name, so it names none.
    if (name.empty() || name.find_first_of(":/[]*") != std::string::npos) {
        return false;
    }
    if (name == host) {
        return true;
    }
    return host.size() > name.size() &&
           host.compare(host.size() - name.size(), name.size(), name) == 0 &&
           host[host.size() - name.size() - 1] == '.';
}

// Returns the entries of a WinHTTP list: the pieces between ";" and white space, empty ones left
// out.
std::vector<std::string_view> winHttpEntries(std::string_view list) {
    std::vector<std::string_view> entries;
    std::size_t start = 0;
    while (start < list.size()) {
        const auto end = list.find_first_of("; \t\r\n", start);
        const auto stop = end == std::string_view::npos ? list.size() : end;
        if (stop > start) {
            entries.push_back(list.substr(start, stop - start));
        }
        start = stop + 1;
    }
    return entries;
}

// Returns true when text (lower case) matches pattern (lower case), where "*" stands for any run
// of characters.
bool wildcardMatches(std::string_view pattern, std::string_view text) {
    std::size_t p = 0;
    std::size_t t = 0;
    std::size_t star = std::string_view::npos;
    std::size_t resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') {
        ++p;
    }
    return p == pattern.size();
}

std::string targetPort(const Url& target) {
    if (!target.port.empty()) {
        return target.port;
    }
    return target.scheme == "http" ? "80" : "443";
}

bool bypassEntryMatches(std::string_view entry, const Url& target, const std::string& host) {
    if (entry == "<local>") {
        return host.find('.') == std::string::npos && host.find(':') == std::string::npos;
    }
    std::string pattern = asciiLower(entry);
    if (const auto scheme = pattern.find("://"); scheme != std::string::npos) {
        if (pattern.substr(0, scheme) != target.scheme) {
            return false;
        }
        pattern.erase(0, scheme + 3);
    }
    // A port after the host, also after the brackets of an IPv6 literal.
    const auto close = pattern.rfind(']');
    const auto colon = pattern.rfind(':');
    const bool bracketedLiteral = !pattern.empty() && pattern.front() == '[';
    const bool hasPort = colon != std::string::npos &&
                         (bracketedLiteral ? close != std::string::npos && colon == close + 1
                                           : pattern.find(':') == colon);
    if (hasPort) {
        if (pattern.substr(colon + 1) != targetPort(target)) {
            return false;
        }
        pattern.erase(colon);
    }
    if (bracketedLiteral) {
        pattern = pattern.substr(1, close == std::string::npos ? std::string::npos : close - 1);
    }
    return !pattern.empty() && wildcardMatches(pattern, host);
}

} // namespace

std::string winHttpProxyForHttps(std::string_view proxyList) {
    std::string plain;
    for (const std::string_view entry : winHttpEntries(proxyList)) {
        const auto equals = entry.find('=');
        std::string_view address =
            equals == std::string_view::npos ? entry : entry.substr(equals + 1);
        if (const auto scheme = address.find("://"); scheme != std::string_view::npos) {
            address.remove_prefix(scheme + 3);
        }
        while (!address.empty() && address.back() == '/') {
            address.remove_suffix(1);
        }
        if (address.empty() || equalsIgnoringAsciiCase(address, "direct")) {
            continue;
        }
        if (equals == std::string_view::npos) {
            if (plain.empty()) {
                plain = std::string(address);
            }
        } else if (equalsIgnoringAsciiCase(entry.substr(0, equals), "https")) {
            return std::string(address);
        }
    }
    return plain;
}

bool winHttpBypassMatches(std::string_view bypassList, const Url& target) {
    std::string host = asciiLower(target.host);
    if (!host.empty() && host.back() == '.') {
        host.pop_back();
    }
    for (const std::string_view entry : winHttpEntries(bypassList)) {
        if (bypassEntryMatches(entry, target, host)) {
            return true;
        }
    }
    return false;
}

std::string Proxy::display() const {
    return "http://" + bracketedHost(host) + ":" + std::to_string(port);
}

std::optional<ProxyLogin> Proxy::login() const {
    if (!hasCredentials) {
        return std::nullopt;
    }
    return ProxyLogin{user, password};
}

Proxy parseProxyUrl(std::string_view text) {
    // The pieces that a message may name lie after the last "@": everything before it may be
    // the password, whatever it holds.
    std::string_view rest = text;
    if (const auto separator = text.find("://"); separator != std::string_view::npos) {
        const std::string_view scheme = text.substr(0, separator);
        if (scheme.empty() || schemeNameLength(scheme) != scheme.size()) {
            throw ValueError("only an http proxy is supported, not this URL");
        }
        if (asciiLower(scheme) != "http") {
            throw ValueError("only an http proxy is supported, not " + asciiLower(scheme) + "://");
        }
        rest = text.substr(separator + 3);
    }
    const auto at = rest.rfind('@');
    const std::string_view userInfo =
        at == std::string_view::npos ? std::string_view{} : rest.substr(0, at);
    std::string_view hostPort = at == std::string_view::npos ? rest : rest.substr(at + 1);
    if (userInfo.find_first_of("/?#") != std::string_view::npos) {
        throw ValueError("a proxy URL has no path, query or fragment, and its user name and "
                         "password write \"/\", \"?\" and \"#\" percent-encoded");
    }
    if (hostPort.find_first_of("?#") != std::string_view::npos) {
        throw ValueError("a proxy URL has no path, query or fragment");
    }
    if (const auto slash = hostPort.find('/'); slash != std::string_view::npos) {
        if (slash + 1 != hostPort.size()) {
            throw ValueError("a proxy URL has no path, query or fragment");
        }
        hostPort.remove_suffix(1);
    }
    Proxy proxy;
    std::string port;
    proxy.host = splitHostPort(hostPort, port);
    proxy.port = checkedPort(port);
    if (at != std::string_view::npos) {
        proxy.hasCredentials = true;
        const auto colon = userInfo.find(':');
        proxy.user = percentDecoded(userInfo.substr(0, colon), "user name");
        if (colon != std::string_view::npos) {
            proxy.password = percentDecoded(userInfo.substr(colon + 1), "password");
        }
        if (proxy.user.find(':') != std::string::npos) {
            throw ValueError("the proxy's user name holds \":\"");
        }
    }
    return proxy;
}

std::string redactedProxyText(std::string_view text) {
    // A scheme is kept when ":" and at least one "/" follow it ("http://", and the typos
    // "http:/" and "http:///"); "anna:geheim@proxy" has none.
    std::size_t start = 0;
    if (const std::size_t scheme = schemeNameLength(text);
        scheme > 0 && scheme + 1 < text.size() && text[scheme] == ':' && text[scheme + 1] == '/') {
        start = text.find_first_not_of('/', scheme + 1);
        start = start == std::string_view::npos ? text.size() : start;
    }
    // The user information ends at the last "@" of the text: a password may hold "@", "/", "?"
    // and "#" as they are, so nothing before that "@" is shown.
    const auto at = text.rfind('@');
    if (at == std::string_view::npos || at < start) {
        return std::string(text);
    }
    return std::string(text.substr(0, start)) + "***" + std::string(text.substr(at));
}

std::string notAProxyUrlText(std::string_view text, const ValueError& refusal) {
    // The text is outside input (a variable, an argument, the system's setting).
    return shownText(redactedProxyText(text)) + " (" + shownText(refusal.message()) + ")";
}

bool noProxyMatches(std::string_view noProxy, std::string_view host) {
    if (trimmed(noProxy) == "*") {
        return true;
    }
    std::string name = asciiLower(host);
    if (name.size() > 1 && name.front() == '[' && name.back() == ']') {
        name = name.substr(1, name.size() - 2);
    }
    if (!name.empty() && name.back() == '.') {
        name.pop_back();
    }
    const std::optional<IpAddress> address = parseIpAddress(name);
    for (const std::string_view entry : noProxyEntries(noProxy)) {
        if (address ? entryHoldsAddress(entry, *address) : entryNamesHost(entry, name)) {
            return true;
        }
    }
    return false;
}

std::optional<Proxy> proxyFor(const ProxySources& sources, const Url& target,
                              const SystemProxyAsk& ask) {
    const auto parsed = [](const std::string& text, const std::string& source) {
        try {
            return parseProxyUrl(text);
        } catch (const ValueError& error) {
            throw ValueError(source + " is not a proxy URL: " + notAProxyUrlText(text, error));
        }
    };
    if (sources.commandLine) {
        if (*sources.commandLine == "none") {
            return std::nullopt;
        }
        return parsed(*sources.commandLine, "--proxy");
    }
    if (!sources.environment.empty()) {
        if (noProxyMatches(sources.environmentExceptions, target.host)) {
            return std::nullopt;
        }
        return parsed(sources.environment, sources.environmentName);
    }
    if (sources.system) {
        const SystemProxySetting setting = sources.system(target, ask);
        const std::string proxy = winHttpProxyForHttps(setting.proxyList);
        if (proxy.empty() || winHttpBypassMatches(setting.bypassList, target)) {
            return std::nullopt;
        }
        Proxy chosen = parsed(proxy, "the system's proxy setting");
        chosen.origin = setting.origin;
        return chosen;
    }
    return std::nullopt;
}

std::function<SystemProxySetting(const Url&, const SystemProxyAsk&)> lookedUpOnce(
    std::function<SystemProxySetting(const std::string& url, const SystemProxyAsk& ask)> lookup) {
    struct Cache {
        std::function<SystemProxySetting(const std::string&, const SystemProxyAsk&)> lookup;
        std::optional<SystemProxySetting> answer;
        std::mutex mutex; // the fetches of several connections may ask at once
    };
    auto cache = std::make_shared<Cache>();
    cache->lookup = std::move(lookup);
    return [cache](const Url& target, const SystemProxyAsk& ask) {
        {
            const std::lock_guard<std::mutex> guard(cache->mutex);
            if (cache->answer) {
                return *cache->answer;
            }
        }
        // The look-up may wait for a while (an auto-config script): without the lock, so that
        // a fetch that asks meanwhile still sees its own stop flag.
        const std::string url = target.scheme + "://" + bracketedHost(target.host) +
                                (target.port.empty() ? "" : ":" + target.port) +
                                (target.path.empty() ? "/" : target.path);
        SystemProxySetting answer = cache->lookup(url, ask);
        const std::lock_guard<std::mutex> guard(cache->mutex);
        if (!cache->answer) {
            cache->answer = std::move(answer);
        }
        return *cache->answer;
    };
}

std::string unansweredProxyScriptLine(std::string_view script, long long boundSeconds,
                                      bool direct) {
    const std::string which = script.empty() ? std::string("die automatische Erkennung")
                                             : "das Skript " + shownText(redactedProxyText(script));
    return "Proxy-Suche: " + which + " hat nicht innerhalb von " + std::to_string(boundSeconds) +
           " s geantwortet, " +
           (direct ? "verbunden wird direkt."
                   : "verbunden wird \xC3\xBC"
                     "ber den festen Proxy der Einstellungen.");
}

} // namespace telmorax::downloader
