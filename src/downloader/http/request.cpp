#include "downloader/http/request.h"

namespace telmorax::downloader {

std::string bracketedHost(std::string_view host) {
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

} // namespace telmorax::downloader
