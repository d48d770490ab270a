#include "lists/list_state_key.h"

#include "core/text.h"

#include <vector>

namespace telmorax::lists {
namespace {

// Returns the authority "host[:port]" of the key: the host in lower case without trailing dots, the port without leading zeros, dropped when it is the default of scheme.
std::string keyAuthority(std::string_view scheme, std::string_view authority) {
    std::string_view host = authority;
    std::string_view port;
    // A bracketed IPv6 host holds ":" of its own; the port follows its "]".
    const std::size_t hostEnd = authority.starts_with('[') ? authority.find(']') : 0;
    const std::size_t colon =
        hostEnd == std::string_view::npos ? std::string_view::npos : authority.find(':', hostEnd);
    if (colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
    }
    std::string key = asciiLower(host);
    while (key.size() > 1 && key.back() == '.') {
        key.pop_back();
    }
    const bool digits =
        !port.empty() && port.find_first_not_of("0123456789") == std::string_view::npos;
    if (digits) {
        port.remove_prefix(std::min(port.find_first_not_of('0'), port.size() - 1));
    }
    const bool defaultPort = digits && ((scheme == "https" && port == "443") ||
                                        (scheme == "http" && port == "80"));
    if (colon != std::string_view::npos && !defaultPort && !port.empty()) {
        key += ':';
        key += port;
    }
    return key;
}

// Returns the path of the key: "/", each segment that remains after dropping empty and "."
// segments and resolving "..", each followed by "/".
std::string keyPath(std::string_view path) {
    std::vector<std::string_view> segments;
    while (!path.empty()) {
        const std::size_t slash = path.find('/');
        const std::string_view segment = path.substr(0, slash);
        path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
        if (segment.empty() || segment == ".") {
            continue;
        }
        if (segment == "..") {
            if (!segments.empty()) {
                segments.pop_back();
            }
            continue;
        }
        segments.push_back(segment);
    }
    std::string key = "/";
    for (const std::string_view segment : segments) {
        key += segment;
        key += '/';
    }
    return key;
}

} // namespace

std::string listStateKey(std::string_view root) {
    const std::size_t schemeEnd = root.find("://");
    if (schemeEnd == std::string_view::npos) {
        return std::string(root);
    }
    const std::string scheme = asciiLower(root.substr(0, schemeEnd));
    const std::string_view rest = root.substr(schemeEnd + 3);
    const std::size_t pathStart = rest.find('/');
    const std::string_view authority = rest.substr(0, pathStart);
    const std::string_view path =
        pathStart == std::string_view::npos ? std::string_view() : rest.substr(pathStart);
    return scheme + "://" + keyAuthority(scheme, authority) + keyPath(path);
}

} // namespace telmorax::lists
