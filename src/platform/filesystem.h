#pragma once

#include <string>
#include <string_view>

namespace telmorax::platform {

// Returns the whole content of the file at path (core path form) as bytes; raises IOError
// "cannot open: " + path when it cannot be opened or read.
std::string readWholeFile(std::string_view path);

// Returns the process's current directory in the core's path form; raises OSError on failure.
std::string currentDirectory();

// Returns path in the form the user knows from this system (natively with "/" separators).
std::string displayPath(std::string_view path);

} // namespace telmorax::platform
