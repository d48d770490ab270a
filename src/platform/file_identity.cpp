#include "platform/file_identity.h"

#include <algorithm>

namespace telmorax::platform {

bool isLoadedModule(std::string_view path) {
    const std::optional<FileIdentity> wanted = fileIdentity(path);
    if (!wanted) {
        return false;
    }
    const std::vector<FileIdentity> loaded = loadedModuleIdentities();
    return std::find(loaded.begin(), loaded.end(), *wanted) != loaded.end();
}

} // namespace telmorax::platform
