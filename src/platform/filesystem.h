#pragma once

#include <string>
#include <string_view>

namespace telmorax::platform {

// Returns the whole content of the file at path (core path form) as bytes; raises IOError
// "cannot open: " + path when it cannot be opened or read.
std::string readWholeFile(std::string_view path);

// Returns the process's current directory in the core's path form; raises OSError on failure.
std::string currentDirectory();

// Returns true when a file (not a directory) exists at path.
bool isFile(std::string_view path);

// Returns the full path of the running program's file in the core's path form; raises OSError.
std::string programPath();

// Returns path in the form the user knows from this system (natively with "/" separators).
std::string displayPath(std::string_view path);

} // namespace telmorax::platform
