#include "unix_access.h"

#include <cstdlib>
#include <stdexcept>

namespace telmorax::testing {

void changeUnixAccess(const std::string& command, const std::filesystem::path& path) {
    if (std::system((command + " '" + path.string() + "'").c_str()) != 0) {
        throw std::runtime_error(command + " failed on " + path.string());
    }
}

bool groupWriteShown() {
    return true;
}

} // namespace telmorax::testing
