// URLs, redirect targets, request bytes, the percent-encoding of request paths, proxy URLs (the
// proxy shown never carries user information, nor does the redacted text), the NO_PROXY match
// and the proxy's challenges.

#include "core/errors.h"
#include "downloader/download.h"
#include "downloader/http/url.h"
#include "downloader/http_client.h"
#include "downloader/proxy/connect_exchange.h"
#include "downloader/proxy/proxy.h"
#include "fuzz_support.h"

#include <algorithm>

namespace {

// Compares against the ASCII ranges directly, so the result doesn't depend on the locale and a
// byte from 0x80 up is never unreserved, whether char is signed or not.
bool isUnreserved(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = telmorax::fuzz::asText(data, size);
    try {
        const auto url = telmorax::downloader::parseUrl(text);
        (void)telmorax::downloader::requestBytes(url, "TELMORAX/2.0.0 (fuzz; Linux)");
        (void)telmorax::downloader::isIpLiteral(url.host);

        static const auto previous = telmorax::downloader::parseUrl("https://h.example:8443/a/b");
        const auto target = telmorax::downloader::redirectTarget(previous, text);
        (void)telmorax::downloader::requestBytes(target, "TELMORAX/2.0.0 (fuzz; Linux)");
    } catch (const telmorax::Error&) {
    }

    try {
        const auto proxy = telmorax::downloader::parseProxyUrl(text);
        (void)telmorax::downloader::connectRequestBytes(proxy, "h.example", 443,
                                                        "TELMORAX/2.0.0 (fuzz; Linux)");
        if (proxy.display().find('@') != std::string::npos) {
            __builtin_trap(); // the shown proxy never carries user information
        }
    } catch (const telmorax::ValueError&) {
    }
    const std::string shown = telmorax::downloader::redactedProxyText(text);
    if (std::count(shown.begin(), shown.end(), '@') !=
        (text.find('@') == std::string_view::npos ? 0 : 1)) {
        __builtin_trap(); // something of what stood before the last "@" is shown
    }
    (void)telmorax::downloader::noProxyMatches(text, "update.example");
    (void)telmorax::downloader::challengeSchemes({std::string(text)});

    const std::string encoded = telmorax::downloader::percentEncodePath(text);
    for (const char c : encoded) {
        if (!isUnreserved(c) && c != '%' && c != '/') {
            __builtin_trap();
        }
    }
    return 0;
}
