/*
 * Builds an entry's paths from its parts and decides whether the entry may be installed. The path
 * functions refuse nothing themselves, so a caller must ask entryAllowed before it writes to
 * targetPath.
 */
#include "lists/entry_paths.h"

#include "core/paths.h"
#include "core/text.h"

#include <initializer_list>

namespace telmorax::lists {
namespace {

std::string joinedComponents(std::initializer_list<std::string_view> parts) {
    std::string joined;
    for (const std::string_view part : parts) {
        // Skipping empty parts avoids a leading or doubled backslash: "", "Sub" and "a.txt" give
        // "Sub\a.txt", not a rooted path.
        if (part.empty()) {
            continue;
        }
        if (!joined.empty()) {
            joined += '\\';
        }
        joined += part;
    }
    return joined;
}

} // namespace

std::string entryRelativePath(const SignatureEntry& entry) {
    return joinedComponents({entry.Ort, entry.Unterverzeichnis, entry.Dateiname});
}

std::string targetPath(std::string_view destination, const SignatureEntry& entry) {
    return normalizePath(
        joinedComponents({destination, entry.Ort, entry.Unterverzeichnis, entry.Dateiname}));
}

std::string serverPath(const SignatureEntry& entry) {
    return normalizePath(joinedComponents({entry.Speicherort, entry.Dateiname}));
}

bool staysInsideDestination(const SignatureEntry& entry) {
    const std::string relative = entryRelativePath(entry);
    if (relative.find(':') != std::string::npos || isAbsolutePath(relative)) {
        return false;
    }
    const std::string normalized = normalizePath(relative);
    // Climbing shows only after normalizing: "a\..\..\b" comes down to "..\b". The backslash in
    // the prefix lets a plain name such as "..b" pass this test.
    return normalized != ".." && normalized.rfind("..\\", 0) != 0;
}

bool hasSafeWindowsNames(const SignatureEntry& entry) {
    const std::string relative = withSeparators(entryRelativePath(entry), '\\');
    // The path is not normalized here, so components that normalizing would fold away are checked
    // as well.
    for (const std::string_view component : splitAt(relative, '\\')) {
        if (!isSafeWindowsName(component)) {
            return false;
        }
    }
    return true;
}

bool entryAllowed(const SignatureEntry& entry) {
    return staysInsideDestination(entry) && hasSafeWindowsNames(entry);
}

} // namespace telmorax::lists
