#include "core/paths.h"
#include "platform/resolved_path.h"

#include <climits>
#include <cstdlib>

namespace telmorax::platform {

std::optional<std::string> resolvedPath(std::string_view path) {
    // realpath: links followed and ".." taken after them, as the system walks the path; a leading
    // "//" is one root.
    char resolved[PATH_MAX];
    if (::realpath(withSeparators(path, '/').c_str(), resolved) == nullptr) {
        return std::nullopt;
    }
    return withSeparators(resolved, '\\');
}

std::string foldedCase(std::string_view path) {
    return std::string(path); // names are compared byte for byte
}

} // namespace telmorax::platform
