#pragma once

// Path join and normalization.

#include <string>
#include <string_view>

namespace telmorax {

// Paths in the core are Windows paths: "\" separates, "/" is read as "\" too. The platform layer
// maps them onto the file system (docs/platform.md).

// Returns true for "/" and "\".
constexpr bool isPathSeparator(char c) {
    return c == '/' || c == '\\';
}

// Returns true when path begins with a separator or with a letter and a colon.
bool isAbsolutePath(std::string_view path);

// Returns the normalized form: every separator a backslash, runs of separators collapsed (a leading
// "\\" of a network path stays), "." dropped, ".." removing the component before it (at a root it
// is dropped, in a relative path with nothing before it, it stays), a trailing separator kept.
// A relative path that resolves to nothing gives ".", the empty text gives the empty text.
std::string normalizePath(std::string_view path);

// Returns head and tail joined by one backslash and normalized; the result ends in a separator
// exactly when tail does. An empty head gives the normalized tail.
std::string joinPath(std::string_view head, std::string_view tail);

// Returns path unchanged but normalized when it is absolute, else currentDirectory joined with it.
std::string absolutePath(std::string_view path, std::string_view currentDirectory);

// Returns path with every "/" and "\" replaced by separator.
std::string withSeparators(std::string_view path, char separator);

// Returns true when Windows can hold component as an ordinary file or directory name: not a
// device name (CON, PRN, AUX, NUL, COM0-COM9, LPT0-LPT9, CONIN$, CONOUT$, in any case, with or
// without an extension), not ending in a dot or a space, and free of control characters (NUL
// included) and of < > " | ? *. "." and ".." are left to the path rules.
bool isSafeWindowsName(std::string_view component);

// Returns the last component of path: the text after its last "/" or "\".
std::string_view fileNamePart(std::string_view path);

// Returns everything before the last separator of path (empty when it has none).
std::string_view directoryPart(std::string_view path);

} // namespace telmorax
