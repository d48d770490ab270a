#include "veri/destination_lock.h"

#include "core/paths.h"
#include "platform/filesystem.h"
#include "platform/resolved_path.h"
#include "signature/digest_text.h"
#include "signature/keccak256.h"

namespace telmorax::veri {

namespace {

struct LastComponent {
    std::string parent; // up to and with its separator, so that a root stays whole ("\" or "C:\")
    std::string name;
};

// Returns path split before its last component; nothing when path is empty or a root.
std::optional<LastComponent> splitLastComponent(std::string_view path) {
    std::size_t end = path.size();
    while (end > 0 && isPathSeparator(path[end - 1])) {
        --end;
    }
    std::size_t start = end;
    while (start > 0 && !isPathSeparator(path[start - 1])) {
        --start;
    }
    if (start == 0 && end >= 2 && path[1] == ':') {
        start = 2; // "C:name", or the drive "C:" itself
    }
    if (start == end) {
        return std::nullopt;
    }
    return LastComponent{std::string(path.substr(0, start)),
                         std::string(path.substr(start, end - start))};
}

} // namespace

std::string destinationLockName(std::string_view destination) {
    std::string key = normalizePath(destination);
    while (key.size() > 1 && key.back() == '\\') {
        key.pop_back();
    }
    for (char& c : key) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    signature::Keccak256 digest;
    digest.update(key);
    std::string hex = signature::digestText(digest.finish()).substr(0, 16);
    for (char& c : hex) {
        if (c >= 'A' && c <= 'F') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return "ziel-" + hex + ".lock";
}

std::string resolvedDestination(std::string_view destination) {
    // The text as written goes to the system: a ".." after a link climbs from where the link
    // leads, as every write of the run does.
    std::string existing(destination);
    std::string below;
    for (;;) {
        if (const std::optional<std::string> resolved =
                platform::resolvedPath(existing.empty() ? "." : existing)) {
            return platform::foldedCase(below.empty() ? *resolved : joinPath(*resolved, below));
        }
        std::optional<LastComponent> last;
        if (existing.empty() || !(last = splitLastComponent(existing))) {
            break;
        }
        below = below.empty() ? last->name : last->name + "\\" + below;
        existing = std::move(last->parent);
    }
    return platform::foldedCase(absolutePath(destination, platform::currentDirectory()));
}

std::optional<platform::FileLock> lockDestination(std::string_view stateDirectory,
                                                  std::string_view destination,
                                                  std::chrono::milliseconds wait) {
    return platform::lockFile(
        joinPath(stateDirectory, destinationLockName(resolvedDestination(destination))), wait);
}

} // namespace telmorax::veri
