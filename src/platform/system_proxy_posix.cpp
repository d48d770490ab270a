/*
 * Answers every look-up with nullopt, whatever the URL is.
 */
#include "platform/system_proxy.h"

namespace telmorax::platform {

std::optional<SystemProxy> systemProxyFor(const std::string&) noexcept {
    return std::nullopt;
}

} // namespace telmorax::platform
