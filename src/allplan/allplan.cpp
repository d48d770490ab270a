/*
 * Finds the supported Allplan versions through their registry values and works out the two
 * directories of one version. A version key such as 2025.0 selects the registry key, and its year
 * goes into the private path. The office directory comes from NetManager.xml below the data
 * directory, whose path is two registry values joined. An OSError from a registry read ends as a
 * dropped version or as empty directories.
 */
#include "allplan/allplan.h"

#include "allplan/net_manager.h"
#include "core/errors.h"
#include "core/paths.h"
#include "core/text.h"
#include "platform/environment.h"
#include "platform/filesystem.h"
#include "platform/registry.h"
#include "platform/text_conversion.h"

namespace telmorax::allplan {

std::string installRootKey(std::string_view versionKey) {
    return "SOFTWARE\\NEMETSCHEK\\Allplan\\" + std::string(versionKey) + "\\InstallRoot";
}

// Without a dot, find gives npos and substr takes the whole key. The result points into
// versionKey's text and must not outlive it.
std::string_view yearText(std::string_view versionKey) {
    return versionKey.substr(0, versionKey.find('.'));
}

std::string readRegistryText(std::string_view path, std::string_view name) {
    const std::u16string units = platform::readLocalMachineValue(path, name);
    return platform::systemUtf16ToUtf8(untilNul(units));
}

std::vector<std::string> findAllplanVersions() {
    std::vector<std::string> found;
    for (const std::string_view key : supportedVersions) {
        try {
            if (!readRegistryText(installRootKey(key), "ProgramDataDrive").empty()) {
                found.emplace_back(key);
            }
        } catch (const OSError&) {
            // A version whose key or value can't be read is not installed.
        }
    }
    return found;
}

std::string privateDirFor(std::string_view profile, std::string_view year,
                          std::string_view currentDirectory) {
    const std::string home = std::string(profile) + "\\";
    std::string privateDir = joinPath(home, "Documents/Nemetschek/Allplan/");
    privateDir += year;
    privateDir += "/Usr/Local";
    return absolutePath(privateDir, currentDirectory);
}

AllplanTargets allplanTargets(std::string_view versionKey, LogSink& log) {
    AllplanTargets targets;
    const std::string year(yearText(versionKey));
    const std::string path = installRootKey(versionKey);
    try {
        const std::string drive = readRegistryText(path, "ProgramDataDrive");
        const std::string dataPath = readRegistryText(path, "ProgramDataPath");
        const std::string dataDir = drive + dataPath;
        // Set before the office directory is looked up, so an OSError from the next call leaves it
        // filled. When a registry read above fails, both directories stay empty.
        targets.privateDir =
            privateDirFor(platform::profileDirectory(), year, platform::currentDirectory());
        targets.officeDir = readNetManagerDir(dataDir, "Path", log);
    } catch (const OSError&) {
        // The directories computed so far stand; the others stay empty.
    }
    return targets;
}

} // namespace telmorax::allplan
