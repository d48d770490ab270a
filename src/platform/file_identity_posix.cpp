#include "core/paths.h"
#include "platform/file_identity.h"
#include "platform/system_error.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace telmorax::platform {

std::optional<FileIdentity> fileIdentity(std::string_view path) noexcept {
    try {
        struct stat info {};
        if (path.empty() || ::stat(withSeparators(path, '/').c_str(), &info) != 0) {
            return std::nullopt;
        }
        return FileIdentity{static_cast<std::uint64_t>(info.st_dev),
                            static_cast<std::uint64_t>(info.st_ino)};
    } catch (...) {
        return std::nullopt;
    }
}

std::vector<FileIdentity> loadedModuleIdentities() {
    // Every file mapped into the process: "address perms offset major:minor inode path".
    std::ifstream maps("/proc/self/maps");
    if (!maps) {
        throw lastSystemError();
    }
    std::vector<FileIdentity> loaded;
    std::string line;
    while (std::getline(maps, line)) {
        std::istringstream fields(line);
        std::string address, permissions, offset, device;
        unsigned long long inode = 0;
        if (!(fields >> address >> permissions >> offset >> device >> inode) || inode == 0) {
            continue;
        }
        unsigned major = 0;
        unsigned minor = 0;
        if (std::sscanf(device.c_str(), "%x:%x", &major, &minor) != 2) {
            continue;
        }
        const FileIdentity identity{static_cast<std::uint64_t>(makedev(major, minor)),
                                    static_cast<std::uint64_t>(inode)};
        if (loaded.empty() || loaded.back() != identity) {
            loaded.push_back(identity);
        }
    }
    return loaded;
}

} // namespace telmorax::platform
