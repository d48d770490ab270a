#pragma once

// The user's proxy settings as WinHTTP reads them, for the Windows tests.

#include <cstdint>
#include <optional>
#include <string>
#include <windows.h>

namespace telmorax::testing {

// Writes the user's proxy settings for the lifetime of the object, then puts back those before
// (or none, as before): the binary value DefaultConnectionSettings below the user's Connections
// key, a version, a counter and the flags (1 direct, 2 the fixed proxy, 4 the auto-config script,
// 8 automatic detection), then the proxy, the bypass list (empty) and the script's URL, each after
// its length. Throws std::runtime_error when the key cannot be opened.
class ScopedUserProxySettings {
public:
    ScopedUserProxySettings(std::uint32_t flags, const std::string& proxy,
                            const std::string& scriptUrl);
    ~ScopedUserProxySettings();
    ScopedUserProxySettings(const ScopedUserProxySettings&) = delete;
    ScopedUserProxySettings& operator=(const ScopedUserProxySettings&) = delete;

private:
    void write(const std::string& bytes) noexcept;

    HKEY key_ = nullptr;
    std::optional<std::string> before_;
};

} // namespace telmorax::testing
