#include "downloader/proxy/system_proxy.h"

#include "core/text.h"

namespace telmorax::downloader {

ProxyOrigin systemProxyOrigin(SystemProxyChoice choice, std::string_view autoConfigUrl) {
    switch (choice) {
    case SystemProxyChoice::fixedProxy:
        return ProxyOrigin::named;
    case SystemProxyChoice::autoConfigScript:
        return equalsIgnoringAsciiCase(autoConfigUrl.substr(0, 8), "https://")
                   ? ProxyOrigin::named
                   : ProxyOrigin::scriptWithoutHttps;
    case SystemProxyChoice::automaticDetection:
        break;
    }
    return ProxyOrigin::automaticDetection;
}

} // namespace telmorax::downloader
