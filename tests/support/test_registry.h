#pragma once

#include <memory>
#include <string>

namespace telmorax::testing {

// The registry as the tests see it: natively a registry export file named by
// TELMORAX_REGISTRY_FILE, in the Windows build the real (Wine) registry below
// HKEY_LOCAL_MACHINE\SOFTWARE\NEMETSCHEK and HKEY_LOCAL_MACHINE\SOFTWARE\Policies\TELMORAX (the
// program's policy values), the settings' policy keys below HKEY_LOCAL_MACHINE and
// HKEY_CURRENT_USER and the settings' values of the MSI's key
// (HKEY_LOCAL_MACHINE\SOFTWARE\<publisher>\TELMORAX 2.0). It starts empty and is emptied again
// afterwards.
class TestRegistry {
public:
    TestRegistry();
    ~TestRegistry();
    TestRegistry(const TestRegistry&) = delete;
    TestRegistry& operator=(const TestRegistry&) = delete;

    // Returns true when this build may change the registry it reads (always natively; in the
    // Windows build only under Wine, so that a real machine's Allplan keys are never touched).
    static bool available();

    // Returns true when the registry is a registry export file (the native build).
    static bool isExportFile();

    // Sets a text value (REG_SZ) of a key below HKEY_LOCAL_MACHINE, creating the key.
    void setText(const std::string& keyPath, const std::string& name, const std::string& value);

    // Sets a number value (REG_DWORD) of a key below HKEY_LOCAL_MACHINE, creating the key.
    void setDword(const std::string& keyPath, const std::string& name, unsigned long value);

    // Creates a key below HKEY_LOCAL_MACHINE without values.
    void addKey(const std::string& keyPath);

    // Sets a text value (REG_SZ) of a key below HKEY_CURRENT_USER, creating the key (natively a
    // [HKEY_CURRENT_USER\...] section of the same export file).
    void setCurrentUserText(const std::string& keyPath, const std::string& name,
                            const std::string& value);

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace telmorax::testing
