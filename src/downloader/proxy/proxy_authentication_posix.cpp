#include "downloader/proxy/proxy_authentication.h"

namespace telmorax::downloader {

std::unique_ptr<ProxyHandshake> startProxyHandshake(std::string_view, const std::string&,
                                                    const std::optional<ProxyLogin>&,
                                                    NegotiatePackages) {
    return nullptr;
}

} // namespace telmorax::downloader
