#include "platform/settings.h"

#include "platform/environment.h"

namespace telmorax::platform {

Settings currentSettings() {
    Settings settings;
    settings.registryFile = environmentVariable("TELMORAX_REGISTRY_FILE").value_or("");
    return settings;
}

} // namespace telmorax::platform
