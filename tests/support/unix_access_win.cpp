#include "unix_access.h"
#include "wine_unix_win.h"

#include <optional>
#include <stdexcept>
#include <system_error>

namespace telmorax::testing {

void changeUnixAccess(const std::string& command, const std::filesystem::path& path) {
    const std::optional<std::string> unix = wineUnixPath(path);
    if (!unix) {
        throw std::runtime_error("not running under Wine: no " + command + " for " +
                                 path.string());
    }
    // Wine does not wait for a Unix process: the command leaves a mark when it is done.
    const std::filesystem::path mark = path.parent_path() / "unix-access.done";
    std::error_code ignored;
    std::filesystem::remove(mark, ignored);
    const std::string unixMark = *wineUnixPath(mark);
    const bool done = runUnixUntil(
        "/bin/sh -c \"" + command + " '" + *unix + "' && touch '" + unixMark + "'\"",
        [&] { return std::filesystem::exists(mark); });
    std::filesystem::remove(mark, ignored);
    if (!done) {
        throw std::runtime_error(command + " failed on " + path.string());
    }
}

bool groupWriteShown() {
    return false;
}

} // namespace telmorax::testing
