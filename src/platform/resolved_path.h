#pragma once

// A path as the system resolves it, so that every spelling of one directory gives one text (the
// key of the destination's lock).

#include <optional>
#include <string>
#include <string_view>

namespace telmorax::platform {

// Returns the existing file or directory at path (core path form) as the system resolves it, in
// the core's path form: absolute, every link followed, "." and ".." applied; on Windows the final
// path of the opened handle (a mapped or substituted drive as the path it stands for, a network
// drive as its \\server\share path, short names long, the case as stored). Nothing when path
// does not exist or cannot be opened. Raises OSError only when the system cannot convert the name
// it gives (Windows).
std::optional<std::string> resolvedPath(std::string_view path);

// Returns path with its letters folded as the file system compares names: on Windows every letter
// in lower case (the system's invariant table, one code unit for one), natively path unchanged.
// Raises OSError when the system cannot fold the text.
std::string foldedCase(std::string_view path);

} // namespace telmorax::platform
