/*
 * Changes an environment variable for a scope and puts the earlier state back, removing the
 * variable if it was not set before.
 */
#include "scoped_environment.h"

#include "platform/environment.h"

namespace telmorax::testing {

ScopedEnvironmentVariable::ScopedEnvironmentVariable(std::string name,
                                                     const std::optional<std::string>& value)
    : name_(std::move(name)), previous_(platform::environmentVariable(name_)) {
    // The old value was read in the initialiser list, before this overwrites it.
    setEnvironmentVariable(name_, value);
}

ScopedEnvironmentVariable::~ScopedEnvironmentVariable() {
    setEnvironmentVariable(name_, previous_);
}

} // namespace telmorax::testing
