#pragma once

#include <string_view>

namespace telmorax::platform {

// Returns true when the file names a and b (UTF-8) name the same file in one directory as the
// file system compares names: on Windows without regard to case (CompareStringOrdinal), natively
// byte for byte. Raises OSError when the system cannot compare them.
bool sameFileName(std::string_view a, std::string_view b);

} // namespace telmorax::platform
