#include "user_proxy_settings_win.h"

#include "platform/wide_text_win.h"

#include <stdexcept>

namespace telmorax::testing {
namespace {

const wchar_t* const connectionsKey =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";
const wchar_t* const settingsValue = L"DefaultConnectionSettings";

} // namespace

ScopedUserProxySettings::ScopedUserProxySettings(std::uint32_t flags, const std::string& proxy,
                                                 const std::string& scriptUrl,
                                                 const std::string& bypass) {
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
    text(bypass);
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

namespace telmorax::testing {

ScopedRegistryValues::ScopedRegistryValues(HKEY root, const std::string& keyPath) {
    const REGSAM view = root == HKEY_LOCAL_MACHINE ? KEY_WOW64_64KEY : 0;
    if (RegCreateKeyExW(root, platform::toWide(keyPath).c_str(), 0, nullptr, 0,
                        KEY_ALL_ACCESS | view, nullptr, &key_, nullptr) != ERROR_SUCCESS) {
        throw std::runtime_error("cannot open the registry key " + keyPath);
    }
}

ScopedRegistryValues::~ScopedRegistryValues() {
    for (auto value = before_.rbegin(); value != before_.rend(); ++value) {
        if (value->data) {
            RegSetValueExW(key_, value->name.c_str(), 0, value->data->first,
                           reinterpret_cast<const BYTE*>(value->data->second.data()),
                           static_cast<DWORD>(value->data->second.size()));
        } else {
            RegDeleteValueW(key_, value->name.c_str());
        }
    }
    RegCloseKey(key_);
}

void ScopedRegistryValues::keep(const std::wstring& name) {
    for (const Before& kept : before_) {
        if (kept.name == name) {
            return;
        }
    }
    Before before{name, std::nullopt};
    DWORD type = 0;
    DWORD size = 0;
    if (RegQueryValueExW(key_, name.c_str(), nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
        std::string bytes(size, '\0');
        RegQueryValueExW(key_, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(bytes.data()),
                         &size);
        bytes.resize(size);
        before.data.emplace(type, std::move(bytes));
    }
    before_.push_back(std::move(before));
}

void ScopedRegistryValues::setText(const std::string& name, const std::string& value) {
    const std::wstring wideName = platform::toWide(name);
    keep(wideName);
    const std::wstring data = platform::toWide(value);
    RegSetValueExW(key_, wideName.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                   static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
}

void ScopedRegistryValues::setNumber(const std::string& name, std::uint32_t value) {
    const std::wstring wideName = platform::toWide(name);
    keep(wideName);
    const DWORD data = value;
    RegSetValueExW(key_, wideName.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data),
                   sizeof data);
}

void ScopedRegistryValues::remove(const std::string& name) {
    const std::wstring wideName = platform::toWide(name);
    keep(wideName);
    RegDeleteValueW(key_, wideName.c_str());
}

} // namespace telmorax::testing
