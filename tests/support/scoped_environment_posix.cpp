#include "scoped_environment.h"

#include <cstdlib>

namespace telmorax::testing {

void setEnvironmentVariable(const std::string& name, const std::optional<std::string>& value) {
    if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
    } else {
        ::unsetenv(name.c_str());
    }
}

} // namespace telmorax::testing
