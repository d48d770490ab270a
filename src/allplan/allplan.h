#pragma once

// Allplan discovery: the supported versions present (findAllplanVersions), the private and office
// directory of one version (allplanTargets).

#include "core/progress_log.h"

#include <string>
#include <string_view>
#include <vector>

namespace telmorax::allplan {

// The version keys looked for, in this order; each is a registry subkey and a listed version text.
inline constexpr std::string_view supportedVersions[] = {"2025.0", "2026.0"};

// The two directories of one Allplan version, privateDir first; an empty text is a directory that
// could not be computed.
struct AllplanTargets {
    std::string privateDir;
    std::string officeDir;
};

// Returns the registry key path below HKEY_LOCAL_MACHINE that holds a version's data directory.
std::string installRootKey(std::string_view versionKey);

// Returns the year text of a version key: the text before its first "." (all of it when none).
std::string_view yearText(std::string_view versionKey);

// Returns the value `name` of the key `path` below HKEY_LOCAL_MACHINE as UTF-8 text (up to its
// NUL, invalid UTF-16 replaced by U+FFFD); raises OSError when key or value can't be read.
std::string readRegistryText(std::string_view path, std::string_view name);

// Returns the supported version keys whose "ProgramDataDrive" is set and not empty, in the order
// of supportedVersions. Registry failures drop the version; other errors reach the caller.
std::vector<std::string> findAllplanVersions();

// Returns the private and the office directory of a version key. System errors leave the
// directories not yet computed empty (a failed conversion of NetManager.xml with its line to
// log); the IOError of an unreadable NetManager.xml reaches the caller.
AllplanTargets allplanTargets(std::string_view versionKey, LogSink& log);

// Returns the private directory for a profile directory and a year text, against the current
// directory: <profile>\Documents\Nemetschek\Allplan\<year>\Usr\Local, normalized and absolute.
std::string privateDirFor(std::string_view profile, std::string_view year,
                          std::string_view currentDirectory);

} // namespace telmorax::allplan
