#include "platform/system_proxy.h"

namespace telmorax::platform {

SystemProxyLookUp lookUpSystemProxy(const std::string&, const std::atomic<bool>*) {
    return {};
}

std::optional<SystemProxy> systemProxyFor(const std::string&) noexcept {
    return std::nullopt;
}

} // namespace telmorax::platform
