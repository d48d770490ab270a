#include "downloader/proxy/internet_settings.h"

namespace telmorax::downloader {
namespace {

std::string trimmed(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && blank(text.back())) {
        text.remove_suffix(1);
    }
    return std::string(text);
}

} // namespace

InternetSettingsHive
internetSettingsHive(std::optional<std::uint32_t> proxySettingsPerUser) noexcept {
    return proxySettingsPerUser && *proxySettingsPerUser == 0 ? InternetSettingsHive::localMachine
                                                              : InternetSettingsHive::currentUser;
}

UserProxyConfig internetSettingsConfig(const InternetSettingsValues& values) {
    UserProxyConfig config;
    config.autoConfigUrl = trimmed(values.autoConfigUrl);
    const std::string server = trimmed(values.proxyServer);
    if (values.proxyEnable && *values.proxyEnable != 0 && !server.empty()) {
        config.proxy = server;
        config.bypass = trimmed(values.proxyOverride);
    }
    return config;
}

bool namesNoProxy(const UserProxyConfig& config) noexcept {
    return !config.autoDetect && config.autoConfigUrl.empty() && config.proxy.empty();
}

} // namespace telmorax::downloader
