#include "core/errors.h"
#include "core/text.h"
#include "platform/environment.h"
#include "platform/filesystem.h"
#include "platform/registry.h"
#include "platform/system_error.h"
#include "registry_export/registry_export.h"

#include <sys/stat.h>

namespace telmorax::platform {
namespace {

// Returns the export that stands for the registry now: the file that the settings name, read
// anew at every call; no setting or no file gives an empty registry.
registry_export::RegistryExport currentRegistry() {
    const std::string file = environmentVariable("TELMORAX_REGISTRY_FILE").value_or("");
    struct stat info {};
    if (file.empty() || ::stat(file.c_str(), &info) != 0) {
        return {};
    }
    return registry_export::parseRegistryExport(readWholeFile(file), file);
}

// Returns the value of the key (a full path) of the current export.
std::u16string readValue(const std::string& key, std::string_view valueName) {
    const registry_export::RegistryExport registry = currentRegistry();
    if (!registry.hasKey(key)) {
        throw OSError("registry key not found: " + key, errorFileNotFound);
    }
    const auto bytes = registry.value(key, valueName);
    if (!bytes) {
        throw OSError("registry value not found: " + key + " " + std::string(valueName),
                      errorFileNotFound);
    }
    return utf16FromLittleEndian(*bytes);
}

} // namespace

std::u16string readLocalMachineValue(std::string_view keyPath, std::string_view valueName) {
    return readValue("HKEY_LOCAL_MACHINE\\" + std::string(keyPath), valueName);
}

std::u16string readCurrentUserValue(std::string_view keyPath, std::string_view valueName) {
    return readValue("HKEY_CURRENT_USER\\" + std::string(keyPath), valueName);
}

std::optional<RegistryValue> readRegistryValue(RegistryRoot root, std::string_view keyPath,
                                               std::string_view valueName) {
    const std::string key =
        std::string(root == RegistryRoot::localMachine ? "HKEY_LOCAL_MACHINE\\"
                                                       : "HKEY_CURRENT_USER\\") +
        std::string(keyPath);
    const registry_export::RegistryExport registry = currentRegistry();
    const auto bytes = registry.value(key, valueName);
    if (!bytes) {
        return std::nullopt;
    }
    return RegistryValue{registry.valueType(key, valueName).value_or(3),
                         utf16FromLittleEndian(*bytes)};
}

} // namespace telmorax::platform
