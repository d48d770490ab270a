#include "downloader/http2/request_headers.h"

namespace telmorax::downloader {

std::vector<HeaderField> http2RequestHeaders(const Url& url, std::string_view userAgent,
                                             const Validators& validators) {
    std::string authority = bracketedHost(url.host);
    if (!url.port.empty()) {
        authority += ':';
        authority += url.port;
    }
    std::string path;
    if (url.path.empty() || url.path.front() != '/') {
        path += '/';
    }
    path += url.path;
    if (!url.query.empty()) {
        path += '?';
        path += url.query;
    }
    std::vector<HeaderField> fields{{":method", "GET"},
                                    {":scheme", url.scheme},
                                    {":authority", std::move(authority)},
                                    {":path", std::move(path)},
                                    {"user-agent", std::string(userAgent)}};
    if (std::string etag = keptValidator(validators.etag); !etag.empty()) {
        fields.push_back({"if-none-match", std::move(etag)});
    }
    if (std::string since = keptValidator(validators.lastModified); !since.empty()) {
        fields.push_back({"if-modified-since", std::move(since)});
    }
    return fields;
}

} // namespace telmorax::downloader
