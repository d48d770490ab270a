#include "platform/bound_functions_win.h"
#include "platform/registry.h"
#include "platform/system_error.h"
#include "platform/wide_text_win.h"

#include <windows.h>

namespace telmorax::platform {
namespace {

// Owns an open registry key; close() reports a failing RegCloseKey, the destructor closes
// silently when close() was not reached.
class RegistryKey {
public:
    explicit RegistryKey(HKEY key) noexcept : key_(key) {}
    ~RegistryKey() {
        if (key_ != nullptr) {
            registryFunctions().closeKey(key_);
        }
    }
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;

    [[nodiscard]] HKEY get() const noexcept { return key_; }

    void close() {
        const LSTATUS status = registryFunctions().closeKey(key_);
        // Cleared before the status is checked, so that the destructor does not close the key
        // again when this throws.
        key_ = nullptr;
        if (status != ERROR_SUCCESS) {
            throw systemError(status);
        }
    }

private:
    HKEY key_;
};

// Reads a value of the size just queried from key (with subKey, or key itself when NULL).
std::u16string readSized(HKEY key, const wchar_t* subKey, const wchar_t* name, DWORD size) {
    if (size == 0) {
        return {};
    }
    // Rounded up so that an odd byte count still fits: 5 bytes get 3 units, and the resize below
    // to 5 / 2 = 2 drops the incomplete one.
    std::u16string units((size + 1) / 2, u'\0');
    const LSTATUS status =
        registryFunctions().getValue(key, subKey, name, RRF_RT_ANY, nullptr, units.data(), &size);
    // A value that grew since the size query no longer fits and ends here as an error; there is no
    // retry.
    if (status != ERROR_SUCCESS) {
        throw systemError(status);
    }
    // The call has set size to the bytes it wrote, which for a string include the terminating
    // null.
    units.resize(size / 2);
    return units;
}

// Asks for the value's size, then reads it.
std::u16string queryAndRead(HKEY key, const wchar_t* subKey, const wchar_t* name) {
    DWORD size = 0;
    const LSTATUS status =
        registryFunctions().getValue(key, subKey, name, RRF_RT_ANY, nullptr, nullptr, &size);
    if (status != ERROR_SUCCESS) {
        throw systemError(status);
    }
    return readSized(key, subKey, name, size);
}

} // namespace

std::u16string readLocalMachineValue(std::string_view keyPath, std::string_view valueName) {
    const std::wstring path = toWide(keyPath);
    const std::wstring name = toWide(valueName);
    const auto& registry = registryFunctions();

    DWORD size = 0;
    const LSTATUS status = registry.getValue(HKEY_LOCAL_MACHINE, path.c_str(), name.c_str(),
                                             RRF_RT_ANY, nullptr, nullptr, &size);
    // Any failure, not just a missing key, leads to the second attempt; this status is dropped and
    // the caller sees the error of the later calls.
    if (status == ERROR_SUCCESS) {
        return readSized(HKEY_LOCAL_MACHINE, path.c_str(), name.c_str(), size);
    }

    HKEY opened = nullptr;
    const LSTATUS openStatus =
        registry.openKey(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, &opened);
    if (openStatus != ERROR_SUCCESS) {
        throw systemError(openStatus);
    }
    RegistryKey key(opened);
    std::u16string units = queryAndRead(key.get(), nullptr, name.c_str());
    // Closed explicitly so that a failing close is raised; if the read above throws, the
    // destructor closes the key instead.
    key.close();
    return units;
}

std::u16string readCurrentUserValue(std::string_view keyPath, std::string_view valueName) {
    const std::wstring path = toWide(keyPath);
    const std::wstring name = toWide(valueName);
    return queryAndRead(HKEY_CURRENT_USER, path.c_str(), name.c_str());
}

std::optional<RegistryValue> readRegistryValue(RegistryRoot root, std::string_view keyPath,
                                               std::string_view valueName) {
    const std::wstring path = toWide(keyPath);
    const std::wstring name = toWide(valueName);
    const auto& registry = registryFunctions();
    HKEY opened = nullptr;
    const LSTATUS openStatus =
        registry.openKey(root == RegistryRoot::localMachine ? HKEY_LOCAL_MACHINE
                                                            : HKEY_CURRENT_USER,
                         path.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, &opened);
    if (openStatus == ERROR_FILE_NOT_FOUND) {
        return std::nullopt;
    }
    if (openStatus != ERROR_SUCCESS) {
        throw systemError(openStatus);
    }
    RegistryKey key(opened);
    constexpr DWORD flags = RRF_RT_ANY | RRF_NOEXPAND;
    DWORD type = 0;
    DWORD size = 0;
    const LSTATUS status =
        registry.getValue(key.get(), nullptr, name.c_str(), flags, &type, nullptr, &size);
    if (status == ERROR_FILE_NOT_FOUND) {
        key.close();
        return std::nullopt;
    }
    if (status != ERROR_SUCCESS) {
        throw systemError(status);
    }
    RegistryValue value;
    value.type = type;
    if (size > 0) {
        value.data.assign((size + 1) / 2, u'\0');
        const LSTATUS read = registry.getValue(key.get(), nullptr, name.c_str(), flags, &type,
                                               value.data.data(), &size);
        if (read != ERROR_SUCCESS) {
            throw systemError(read);
        }
        value.type = type;
        value.data.resize(size / 2);
    }
    key.close();
    return value;
}

} // namespace telmorax::platform
