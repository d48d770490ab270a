#include "user_proxy_settings_win.h"

#include <stdexcept>

namespace telmorax::testing {
namespace {

const wchar_t* const connectionsKey =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";
const wchar_t* const settingsValue = L"DefaultConnectionSettings";

} // namespace

ScopedUserProxySettings::ScopedUserProxySettings(std::uint32_t flags, const std::string& proxy,
                                                 const std::string& scriptUrl) {
    if (RegCreateKeyExW(HKEY_CURRENT_USER, connectionsKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                        &key_, nullptr) != ERROR_SUCCESS) {
        throw std::runtime_error("cannot open the user's connection settings");
    }
    DWORD size = 0;
    if (RegQueryValueExW(key_, settingsValue, nullptr, nullptr, nullptr, &size) ==
        ERROR_SUCCESS) {
        before_.emplace(size, '\0');
        RegQueryValueExW(key_, settingsValue, nullptr, nullptr,
                         reinterpret_cast<BYTE*>(before_->data()), &size);
        before_->resize(size);
    }
    std::string bytes;
    const auto number = [&bytes](std::uint32_t value) {
        for (int shift = 0; shift < 32; shift += 8) {
            bytes += static_cast<char>((value >> shift) & 0xFF);
        }
    };
    const auto text = [&](const std::string& value) {
        number(static_cast<std::uint32_t>(value.size()));
        bytes += value;
    };
    number(70);
    number(1);
    number(flags);
    text(proxy);
    text("");
    text(scriptUrl);
    write(bytes);
}

ScopedUserProxySettings::~ScopedUserProxySettings() {
    if (before_) {
        write(*before_);
    } else {
        RegDeleteValueW(key_, settingsValue);
    }
    RegCloseKey(key_);
}

void ScopedUserProxySettings::write(const std::string& bytes) noexcept {
    RegSetValueExW(key_, settingsValue, 0, REG_BINARY, reinterpret_cast<const BYTE*>(bytes.data()),
                   static_cast<DWORD>(bytes.size()));
}

} // namespace telmorax::testing
