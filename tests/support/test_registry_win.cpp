#include "platform/wide_text_win.h"
#include "settings/settings.h"
#include "test_registry.h"

#include <stdexcept>
#include <windows.h>

namespace telmorax::testing {
namespace {

void removeTree() {
    const std::wstring publisher = platform::toWide(settings::publisherName());
    const std::wstring policy = L"Policies\\" + publisher + L"\\TELMORAX 2.0";
    HKEY software = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE", 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY,
                      &software) == ERROR_SUCCESS) {
        RegDeleteTreeW(software, L"NEMETSCHEK");
        RegDeleteTreeW(software, L"Policies\\TELMORAX");
        RegDeleteTreeW(software, policy.c_str());
        // The MSI's key keeps what the MSI wrote besides the settings.
        HKEY msi = nullptr;
        const std::wstring msiKey = publisher + L"\\TELMORAX 2.0";
        if (RegOpenKeyExW(software, msiKey.c_str(), 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, &msi) ==
            ERROR_SUCCESS) {
            for (const wchar_t* name :
                 {L"UpdateServerRoot", L"Proxy", L"Language", L"StartJitter"}) {
                RegDeleteValueW(msi, name);
            }
            RegCloseKey(msi);
        }
        RegCloseKey(software);
    }
    if (RegOpenKeyExW(HKEY_CURRENT_USER, L"SOFTWARE", 0, KEY_ALL_ACCESS, &software) ==
        ERROR_SUCCESS) {
        RegDeleteTreeW(software, policy.c_str());
        RegCloseKey(software);
    }
}

HKEY createKey(const std::string& keyPath, HKEY root = HKEY_LOCAL_MACHINE) {
    HKEY key = nullptr;
    const LSTATUS status =
        RegCreateKeyExW(root, platform::toWide(keyPath).c_str(), 0, nullptr, 0,
                        KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS) {
        throw std::runtime_error("cannot create test registry key " + keyPath);
    }
    return key;
}

} // namespace

struct TestRegistry::State {};

TestRegistry::TestRegistry() : state_(std::make_unique<State>()) {
    // This check must stay ahead of removeTree, which would delete the real keys of a Windows
    // machine. As the constructor throws, the destructor does not run either.
    if (!available()) {
        throw std::runtime_error("the test registry is only written under Wine");
    }
    removeTree();
}

TestRegistry::~TestRegistry() {
    removeTree();
}

bool TestRegistry::isExportFile() {
    return false;
}

bool TestRegistry::available() {
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

void TestRegistry::setText(const std::string& keyPath, const std::string& name,
                           const std::string& value) {
    const HKEY key = createKey(keyPath);
    const std::wstring data = platform::toWide(value);
    // The size is in bytes and includes the terminating null: "ab" gives (2 + 1) * 2 = 6.
    RegSetValueExW(key, platform::toWide(name).c_str(), 0, REG_SZ,
                   reinterpret_cast<const BYTE*>(data.c_str()),
                   static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
}

void TestRegistry::setDword(const std::string& keyPath, const std::string& name,
                            unsigned long value) {
    const HKEY key = createKey(keyPath);
    const DWORD data = value;
    RegSetValueExW(key, platform::toWide(name).c_str(), 0, REG_DWORD,
                   reinterpret_cast<const BYTE*>(&data), sizeof data);
    RegCloseKey(key);
}

void TestRegistry::addKey(const std::string& keyPath) {
    RegCloseKey(createKey(keyPath));
}

void TestRegistry::setCurrentUserText(const std::string& keyPath, const std::string& name,
                                      const std::string& value) {
    const HKEY key = createKey(keyPath, HKEY_CURRENT_USER);
    const std::wstring data = platform::toWide(value);
    RegSetValueExW(key, platform::toWide(name).c_str(), 0, REG_SZ,
                   reinterpret_cast<const BYTE*>(data.c_str()),
                   static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
}

} // namespace telmorax::testing
