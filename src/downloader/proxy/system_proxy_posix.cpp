#include "downloader/proxy/system_proxy.h"

namespace telmorax::downloader {

SystemProxyLookUp lookUpSystemProxy(const std::string&, const std::atomic<bool>*) {
    return {};
}

std::optional<SystemProxySetting> systemProxyFor(const std::string&) noexcept {
    return std::nullopt;
}

} // namespace telmorax::downloader
