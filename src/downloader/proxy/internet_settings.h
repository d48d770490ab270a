#pragma once

// The proxy values of the registry's Internet Settings key (ProxyEnable, ProxyServer,
// ProxyOverride, AutoConfigURL), as group policy and the older tools write them, and which
// hive's values count: the pure decisions of the look-up that system_proxy_win.cpp makes when
// WinHTTP's view of the user's settings names no proxy.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace telmorax::downloader {

// The key, below HKEY_CURRENT_USER or HKEY_LOCAL_MACHINE, that holds the proxy values.
inline constexpr std::string_view internetSettingsKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

// The key below HKEY_LOCAL_MACHINE of the machine's policy value ProxySettingsPerUser (REG_DWORD).
inline constexpr std::string_view internetSettingsPolicyKey =
    "SOFTWARE\\Policies\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
inline constexpr std::string_view proxySettingsPerUserValue = "ProxySettingsPerUser";

// The hive whose Internet Settings hold the proxy values.
enum class InternetSettingsHive {
    currentUser,  // HKEY_CURRENT_USER: each user's own
    localMachine, // HKEY_LOCAL_MACHINE: one for the machine
};

// Returns the hive whose values count: localMachine when the policy value ProxySettingsPerUser
// is 0, currentUser when it is absent, not a number or any other number.
InternetSettingsHive
internetSettingsHive(std::optional<std::uint32_t> proxySettingsPerUser) noexcept;

// The proxy values of one hive's Internet Settings key as read (texts without their NUL).
struct InternetSettingsValues {
    std::optional<std::uint32_t> proxyEnable; // REG_DWORD; nothing: absent or no number
    std::string proxyServer;                  // "host:port" or "http=a:1;https=b:2"
    std::string proxyOverride;                // the bypass list, "<local>" among them
    std::string autoConfigUrl;                // the auto-config script's URL
};

// The user's proxy configuration as WinHTTP's view of the user's settings gives it.
struct UserProxyConfig {
    bool autoDetect = false;   // automatic detection asked for
    std::string autoConfigUrl; // the auto-config script's URL; empty: none
    std::string proxy;         // the fixed proxy list (as ProxyServer); empty: none
    std::string bypass;        // the fixed proxy's bypass list (as ProxyOverride)
};

// Returns the configuration that values give: the fixed proxy ProxyServer with the bypass list
// ProxyOverride when ProxyEnable is a number other than 0 and ProxyServer is not blank, else no
// fixed proxy; the script AutoConfigURL when it is not blank (whatever ProxyEnable says); never
// automatic detection. Texts are taken without the white space around them.
UserProxyConfig internetSettingsConfig(const InternetSettingsValues& values);

// Returns true when config names neither a fixed proxy, a script nor automatic detection.
bool namesNoProxy(const UserProxyConfig& config) noexcept;

} // namespace telmorax::downloader
