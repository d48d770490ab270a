#pragma once

// What a Windows test under Wine asks of the Unix side: a Windows path's Unix path, and a Unix
// command started through Wine (which does not wait for a Unix process).

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace telmorax::testing {

// Returns the Unix path of a Windows path through Wine's own export of kernel32; nothing when
// the program does not run under Wine. Throws std::runtime_error when Wine has no Unix path for it.
std::optional<std::string> wineUnixPath(const std::filesystem::path& path);

// Starts a Unix command line through Wine and returns whether done() holds within 5 s, asked
// every 25 ms; false when the command cannot be started.
bool runUnixUntil(const std::string& command, const std::function<bool()>& done);

} // namespace telmorax::testing
