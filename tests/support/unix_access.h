#pragma once

// Changes the Unix owner or mode of a file or folder for a test (natively directly, under Wine
// through Wine's Unix side), as an admin who loosens a folder's rights would.

#include <filesystem>
#include <string>

namespace telmorax::testing {

// Runs the Unix command (e.g. "chmod o+w", "chown 65534") on path and returns once it is done;
// throws std::runtime_error when it fails (under Wine also: when it is not done within 5 s).
void changeUnixAccess(const std::string& command, const std::filesystem::path& path);

// Returns true when the system shows the Unix group's write bit as a right of someone else:
// natively; not under Wine, which derives a file's DACL from its owner and "other" bits alone.
bool groupWriteShown();

} // namespace telmorax::testing
