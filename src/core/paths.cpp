/*
 * Works on path text alone and never asks the file system. Joining and making absolute both end in
 * normalized, which splits off a drive or root, resolves the components on a stack and puts them
 * together again with backslashes. The name check looks at a single component and is independent
 * of that path handling.
 */
#include "core/paths.h"

#include <vector>

namespace telmorax {
namespace {

bool isDriveLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// "C:x" counts as having a drive even without a separator after the colon, so isAbsolutePath
// accepts it and absolutePath does not join it to the current directory.
bool hasDrive(std::string_view path) {
    return path.size() >= 2 && isDriveLetter(path[0]) && path[1] == ':';
}

std::string normalized(std::string_view path, bool trailing);

} // namespace

bool isAbsolutePath(std::string_view path) {
    return (!path.empty() && isPathSeparator(path[0])) || hasDrive(path);
}

std::string normalizePath(std::string_view path) {
    return normalized(path, !path.empty() && isPathSeparator(path.back()));
}

namespace {

// The caller decides on the trailing separator, because joinPath must follow its tail: "a\" joined
// with an empty tail gives "a".
std::string normalized(std::string_view path, bool trailing) {
    if (path.empty()) {
        return {};
    }
    const bool drive = hasDrive(path);
    const std::string_view rest = drive ? path.substr(2) : path;
    const bool rooted = !rest.empty() && isPathSeparator(rest[0]);
    const bool network = !drive && rest.size() >= 2 && isPathSeparator(rest[1]) && rooted;
    std::string result(drive ? path.substr(0, 2) : std::string_view{});
    if (rooted) {
        result += network ? "\\\\" : "\\";
    }

    std::vector<std::string_view> parts;
    std::size_t i = 0;
    while (i < rest.size()) {
        while (i < rest.size() && isPathSeparator(rest[i])) {
            ++i;
        }
        const std::size_t start = i;
        while (i < rest.size() && !isPathSeparator(rest[i])) {
            ++i;
        }
        const std::string_view part = rest.substr(start, i - start);
        if (part.empty() || part == ".") {
            continue;
        }
        if (part == "..") {
            // A ".." that was kept is not removed by the next one: "a\..\..\b" gives "..\b". Under
            // a root there is nothing to climb to, so "\..\b" gives "\b".
            if (!parts.empty() && parts.back() != "..") {
                parts.pop_back();
                continue;
            }
            if (rooted) {
                continue;
            }
        }
        parts.push_back(part);
    }

    if (!drive && !rooted && !parts.empty() && hasDrive(parts.front())) {
        // A relative path whose first part looks like a drive ("C:x" after "." or ".." went)
        // stays relative: the part is not read as a drive the next time.
        result = ".\\";
    }
    for (std::size_t k = 0; k < parts.size(); ++k) {
        if (k > 0) {
            result += '\\';
        }
        result += parts[k];
    }
    // A bare root already ends in its separator, so returning here keeps "C:\" from gaining a
    // second one; "a\..\" gives "." without a separator.
    if (parts.empty()) {
        return result.empty() ? std::string(".") : result;
    }
    if (trailing) {
        result += '\\';
    }
    return result;
}

} // namespace

std::string joinPath(std::string_view head, std::string_view tail) {
    if (head.empty()) {
        return normalizePath(tail);
    }
    // A head that is not empty normalizes to at least ".", so back() has a character to read.
    std::string joined = normalizePath(head);
    if (!isPathSeparator(joined.back())) {
        joined += '\\';
    }
    joined += tail;
    // Normalizing the whole lets ".." in tail climb into head: "C:\a" with "..\b" gives "C:\b". A
    // tail with a leading separator still lands below head.
    return normalized(joined, !tail.empty() && isPathSeparator(tail.back()));
}

std::string absolutePath(std::string_view path, std::string_view currentDirectory) {
    if (isAbsolutePath(path)) {
        return normalizePath(path);
    }
    return joinPath(currentDirectory, path);
}

std::string withSeparators(std::string_view path, char separator) {
    std::string out(path);
    for (char& c : out) {
        if (isPathSeparator(c)) {
            c = separator;
        }
    }
    return out;
}

bool isSafeWindowsName(std::string_view component) {
    if (component.empty() || component == "." || component == "..") {
        return true;
    }
    if (component.back() == '.' || component.back() == ' ') {
        return false;
    }
    for (const char c : component) {
        // As a signed char, a UTF-8 byte from 0x80 up would be negative and pass for a control
        // character.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || std::string_view("<>\"|?*").find(c) != std::string_view::npos) {
            return false;
        }
    }
    // A device name is recognised by the part before the first dot, without trailing spaces.
    std::string_view base = component.substr(0, component.find('.'));
    // "NUL .txt" is cut to "NUL " at the dot and to "NUL" here, so it is refused.
    while (!base.empty() && base.back() == ' ') {
        base.remove_suffix(1);
    }
    std::string upper;
    for (const char c : base) {
        upper += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
    if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL" || upper == "CONIN$" ||
        upper == "CONOUT$") {
        return false;
    }
    // Exactly one digit must follow: "com1.log" is refused, while "COM10" has five characters and
    // passes.
    return !(upper.size() == 4 &&
             (upper.compare(0, 3, "COM") == 0 || upper.compare(0, 3, "LPT") == 0) &&
             upper[3] >= '0' && upper[3] <= '9');
}

std::string_view fileNamePart(std::string_view path) {
    const auto at = path.find_last_of("/\\");
    return at == std::string_view::npos ? path : path.substr(at + 1);
}

// The separator itself is left out, so "C:\a" gives "C:", and "\a" gives the same empty result as
// a path without a separator. The view points into the caller's text.
std::string_view directoryPart(std::string_view path) {
    const auto at = path.find_last_of("/\\");
    return at == std::string_view::npos ? std::string_view{} : path.substr(0, at);
}

} // namespace telmorax
