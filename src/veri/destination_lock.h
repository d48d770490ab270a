#pragma once

// The lock of a destination: one run per destination directory however it is written, a lock file
// beside the state file (over platform/file_lock.h), named by the directory as the system resolves
// it (platform/resolved_path.h).

#include "platform/file_lock.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace telmorax::veri {

// Returns the name of the lock file of a destination directory: "ziel-", 16 hexadecimal digits
// of the Keccak-256 digest of the normalised path (separators as backslashes, none at the end,
// ASCII letters in lower case, as Windows compares names), ".lock". The same path written
// differently ("/" for "\\", ".", "..", a separator at the end) gives the same name; every other
// spelling of one directory is made one by resolvedDestination.
std::string destinationLockName(std::string_view destination);

// Returns destination as the system resolves it, the key of its lock: the nearest directory on it
// that exists resolved (links followed, on Windows the final path of a mapped drive, a short name
// or another case), the components below it that do not exist yet (which a run creates) appended,
// the whole folded as the system compares names; when no part of it resolves, destination made
// absolute against the current directory. Raises OSError when the system cannot give or fold it.
std::string resolvedDestination(std::string_view destination);

// Returns the lock of destination, kept as a lock file in stateDirectory (the directory of the
// state file) under the name of resolvedDestination, waiting at most wait while another run holds
// it; nothing when that run still holds it after the wait. Raises OSError when the lock file cannot
// be made or the destination not resolved.
std::optional<platform::FileLock> lockDestination(std::string_view stateDirectory,
                                                  std::string_view destination,
                                                  std::chrono::milliseconds wait);

} // namespace telmorax::veri
