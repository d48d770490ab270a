#pragma once

// The user's proxy settings as WinHTTP reads them, and the values of the registry's Internet
// Settings keys, for the Windows tests.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>
#include <windows.h>

namespace telmorax::testing {

// Writes the user's proxy settings for the lifetime of the object, then puts back those before
// (or none, as before): the binary value DefaultConnectionSettings below the user's Connections
// key, a version, a counter and the flags (1 direct, 2 the fixed proxy, 4 the auto-config script,
// 8 automatic detection), then the proxy, the bypass list and the script's URL, each after its
// length. Throws std::runtime_error when the key cannot be opened.
class ScopedUserProxySettings {
public:
    ScopedUserProxySettings(std::uint32_t flags, const std::string& proxy,
                            const std::string& scriptUrl, const std::string& bypass = "");
    ~ScopedUserProxySettings();
    ScopedUserProxySettings(const ScopedUserProxySettings&) = delete;
    ScopedUserProxySettings& operator=(const ScopedUserProxySettings&) = delete;

private:
    void write(const std::string& bytes) noexcept;

    HKEY key_ = nullptr;
    std::optional<std::string> before_;
};

} // namespace telmorax::testing

namespace telmorax::testing {

// Sets and removes values of a registry key (below HKEY_CURRENT_USER, or HKEY_LOCAL_MACHINE in
// its 64-bit view) for the lifetime of the object, creating the key, then puts back every value
// it touched as it was before (type and data), or removes it when there was none: for the proxy
// values of Internet Settings and the machine's policy ProxySettingsPerUser. Throws
// std::runtime_error when the key cannot be opened.
class ScopedRegistryValues {
public:
    ScopedRegistryValues(HKEY root, const std::string& keyPath);
    ~ScopedRegistryValues();
    ScopedRegistryValues(const ScopedRegistryValues&) = delete;
    ScopedRegistryValues& operator=(const ScopedRegistryValues&) = delete;

    // Sets a text value (REG_SZ).
    void setText(const std::string& name, const std::string& value);
    // Sets a number value (REG_DWORD).
    void setNumber(const std::string& name, std::uint32_t value);
    // Removes the value when present.
    void remove(const std::string& name);

private:
    void keep(const std::wstring& name);

    struct Before {
        std::wstring name;
        std::optional<std::pair<DWORD, std::string>> data; // its type and bytes; nothing: absent
    };
    HKEY key_ = nullptr;
    std::vector<Before> before_;
};

} // namespace telmorax::testing
