/*
 * Assembles the text of GET requests and decides which validators may go back to a server. The
 * conditional overload adds its lines to the finished plain request, so both send the same request
 * line, Host and user agent. The plain one must therefore keep ending in the empty line, as the
 * insertion counts back from there.
 */
#include "downloader/http/request.h"

namespace telmorax::downloader {

std::string bracketedHost(std::string_view host) {
    // The brackets keep the colons of the address apart from the port's: "::1" with port 8080
    // gives "[::1]:8080".
    return host.find(':') != std::string_view::npos ? "[" + std::string(host) + "]"
                                                    : std::string(host);
}

std::string userAgentText(std::string_view version, std::string_view program,
                          std::string_view platform) {
    return "TELMORAX/" + std::string(version) + " (" + std::string(program) + "; " +
           std::string(platform) + ")";
}

std::string requestBytes(const Url& url, std::string_view userAgent) {
    std::string request = "GET ";
    if (url.path.empty() || url.path.front() != '/') {
        request += '/';
    }
    request += url.path;
    if (!url.query.empty()) {
        request += '?';
        request += url.query;
    }
    request += " HTTP/1.1\r\nHost: ";
    request += bracketedHost(url.host);
    if (!url.port.empty()) {
        request += ':';
        request += url.port;
    }
    request += "\r\nConnection: Keep-Alive\r\nuser-agent: ";
    request += userAgent;
    request += "\r\n\r\n";
    return request;
}

std::string keptValidator(std::string_view value) {
    if (value.empty() || value.size() > maxValidatorBytes || value.front() == ' ' ||
        value.front() == '\t' || value.back() == ' ' || value.back() == '\t') {
        return {};
    }
    for (const char c : value) {
        // Where char is signed, bytes from 0x80 up would be negative and count as below 0x20; as
        // unsigned they are kept.
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && byte != '\t') || byte == 0x7F) {
            return {};
        }
    }
    return std::string(value);
}

std::string requestBytes(const Url& url, std::string_view userAgent,
                         const Validators& validators) {
    std::string request = requestBytes(url, userAgent);
    std::string lines;
    // A refused validator loses only its own line; with both refused, lines stays empty and the
    // plain request is returned.
    if (const std::string etag = keptValidator(validators.etag); !etag.empty()) {
        lines += "If-None-Match: " + etag + "\r\n";
    }
    if (const std::string since = keptValidator(validators.lastModified); !since.empty()) {
        lines += "If-Modified-Since: " + since + "\r\n";
    }
    // Before the empty line that ends the head.
    request.insert(request.size() - 2, lines);
    return request;
}

} // namespace telmorax::downloader
