/*
 * Builds a fresh Settings from the environment at each call and keeps nothing between calls, so a
 * changed variable shows in the next result. Variables that are absent fall back to the build's
 * default or to an empty string.
 */
#include "platform/settings.h"

#include "core/paths.h"
#include "platform/environment.h"

namespace telmorax::platform {

Settings currentSettings() {
    Settings settings;
    settings.registryFile = environmentVariable("TELMORAX_REGISTRY_FILE").value_or("");
    settings.updateServerRoot = environmentVariable("TELMORAX_UPDATE_SERVER_ROOT")
                                    .value_or(TELMORAX_DEFAULT_UPDATE_SERVER_ROOT);
    // The upper-case name counts only when the lower-case one is absent.
    settings.httpsProxy = environmentVariable("https_proxy")
                              .value_or(environmentVariable("HTTPS_PROXY").value_or(""));
    settings.noProxy =
        environmentVariable("no_proxy").value_or(environmentVariable("NO_PROXY").value_or(""));
    // Without a local state directory both paths stay empty rather than becoming relative ones.
    if (const std::string directory = localStateDirectory(); !directory.empty()) {
        settings.listStateFile = joinPath(directory, "TELMORAX\\signaturlisten.json");
        settings.windowLogFile = joinPath(directory, "TELMORAX\\telmorax.log");
    }
    return settings;
}

} // namespace telmorax::platform
