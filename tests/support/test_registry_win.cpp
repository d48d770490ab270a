#include "platform/wide_text_win.h"
#include "test_registry.h"

#include <stdexcept>
#include <windows.h>

namespace telmorax::testing {
namespace {

void removeTree() {
    HKEY software = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE", 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY,
                      &software) == ERROR_SUCCESS) {
        RegDeleteTreeW(software, L"NEMETSCHEK");
        RegDeleteTreeW(software, L"Policies\\TELMORAX");
        RegCloseKey(software);
    }
}

HKEY createKey(const std::string& keyPath) {
    HKEY key = nullptr;
    const LSTATUS status =
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, platform::toWide(keyPath).c_str(), 0, nullptr, 0,
                        KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS) {
        throw std::runtime_error("cannot create test registry key " + keyPath);
    }
    return key;
}

} // namespace

struct TestRegistry::State {};

TestRegistry::TestRegistry() : state_(std::make_unique<State>()) {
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

} // namespace telmorax::testing
