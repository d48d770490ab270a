#pragma once

// The lock of a destination: one run per destination directory, a lock file beside the state file
// (over platform/file_lock.h).

#include "platform/file_lock.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace telmorax::veri {

// Returns the name of the lock file of a destination directory: "ziel-", 16 hexadecimal digits
// of the Keccak-256 digest of the normalised path (separators as backslashes, none at the end,
// ASCII letters in lower case, as Windows compares names), ".lock". The same directory written
// differently gives the same name.
std::string destinationLockName(std::string_view destination);

// Returns the lock of destination, kept as a lock file in stateDirectory (the directory of the
// state file), waiting at most wait while another run holds it; nothing when that run still holds
// it after the wait. Raises OSError when the lock file cannot be made.
std::optional<platform::FileLock> lockDestination(std::string_view stateDirectory,
                                                  std::string_view destination,
                                                  std::chrono::milliseconds wait);

} // namespace telmorax::veri
