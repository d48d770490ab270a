#include "platform/settings.h"

#include "platform/environment.h"

namespace telmorax::platform {

Settings currentSettings() {
    Settings settings;
    settings.registryFile = environmentVariable("TELMORAX_REGISTRY_FILE").value_or("");
    settings.updateServerRoot = environmentVariable("TELMORAX_UPDATE_SERVER_ROOT")
                                    .value_or(TELMORAX_DEFAULT_UPDATE_SERVER_ROOT);
    return settings;
}

} // namespace telmorax::platform
