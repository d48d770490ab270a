#pragma once

// What a test asks of the Unix side, natively and under Wine alike: the Unix path of a file, the
// start of a shell command that runs a Windows or native program, and a shell script run to its
// end.

#include <filesystem>
#include <string>

namespace telmorax::testing {

// Returns the path of a file as a Unix shell names it (under Wine through Wine's own mapping).
// Throws std::runtime_error when there is none.
std::string unixPathOf(const std::filesystem::path& path);

// Returns the shell words that start program, quoted: the program itself natively, `wine` and
// the program under Wine.
std::string programWords(const std::filesystem::path& program);

// Runs the shell script text with /bin/sh (its file and its exit code in directory) and returns
// its exit code once it has ended; -1 when it did not start or did not end within two minutes.
int runUnixScript(const std::string& text, const std::filesystem::path& directory);

} // namespace telmorax::testing
