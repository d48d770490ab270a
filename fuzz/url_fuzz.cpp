// URLs, redirect targets, request bytes and the percent-encoding of request paths.

#include "core/errors.h"
#include "downloader/download.h"
#include "downloader/http_client.h"
#include "downloader/url.h"
#include "fuzz_support.h"

namespace {

bool isUnreserved(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = telmorax::fuzz::asText(data, size);
    try {
        const auto url = telmorax::downloader::parseUrl(text);
        (void)telmorax::downloader::requestBytes(url);
        (void)telmorax::downloader::isIpLiteral(url.host);

        static const auto previous = telmorax::downloader::parseUrl("https://h.example:8443/a/b");
        const auto target = telmorax::downloader::redirectTarget(previous, text);
        (void)telmorax::downloader::requestBytes(target);
    } catch (const telmorax::Error&) {
    }

    const std::string encoded = telmorax::downloader::percentEncodePath(text);
    for (const char c : encoded) {
        if (!isUnreserved(c) && c != '%' && c != '/') {
            __builtin_trap();
        }
    }
    return 0;
}
