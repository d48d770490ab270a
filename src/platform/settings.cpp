#include "platform/settings.h"

#include "core/paths.h"
#include "platform/environment.h"
#include "platform/registry.h"

#include <utility>

namespace telmorax::platform {

Settings currentSettings() {
    Settings settings;
    settings.registryFile = environmentVariable("TELMORAX_REGISTRY_FILE").value_or("");
    settings.updateServerRoot = environmentVariable("TELMORAX_UPDATE_SERVER_ROOT")
                                    .value_or(TELMORAX_DEFAULT_UPDATE_SERVER_ROOT);
    // Named in capitals: on Windows the case of a variable's name is not kept apart.
    const std::pair<const char*, const char*> proxyVariables[] = {
        {"https_proxy", "HTTPS_PROXY"}, {"HTTPS_PROXY", "HTTPS_PROXY"},
        {"all_proxy", "ALL_PROXY"},     {"ALL_PROXY", "ALL_PROXY"}};
    for (const auto& [name, shownAs] : proxyVariables) {
        if (std::string value = environmentVariable(name).value_or(""); !value.empty()) {
            settings.httpsProxy = std::move(value);
            settings.httpsProxyVariable = shownAs;
            break;
        }
    }
    for (const char* name : {"no_proxy", "NO_PROXY"}) {
        if (std::string value = environmentVariable(name).value_or(""); !value.empty()) {
            settings.noProxy = std::move(value);
            break;
        }
    }
    if (const std::string directory = localStateDirectory(); !directory.empty()) {
        settings.listStateFile = joinPath(directory, "TELMORAX\\signaturlisten.json");
        settings.windowLogFile = joinPath(directory, "TELMORAX\\telmorax.log");
    }
    return settings;
}

bool ntlmToDetectedProxyAllowed() noexcept {
    try {
        // A REG_DWORD is four bytes, little-endian: two UTF-16 units as the registry gives them.
        const std::u16string data =
            readLocalMachineValue(policyKey, allowNtlmToDetectedProxyValue);
        return data.size() == 2 && data[0] == 1 && data[1] == 0;
    } catch (...) {
        return false;
    }
}

} // namespace telmorax::platform
