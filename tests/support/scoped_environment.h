#pragma once

#include <optional>
#include <string>

namespace telmorax::testing {

// Sets (or, with nothing, removes) an environment variable of the process for the lifetime of
// the object and restores the earlier state afterwards.
class ScopedEnvironmentVariable {
public:
    ScopedEnvironmentVariable(std::string name, const std::optional<std::string>& value);
    ~ScopedEnvironmentVariable();
    ScopedEnvironmentVariable(const ScopedEnvironmentVariable&) = delete;
    ScopedEnvironmentVariable& operator=(const ScopedEnvironmentVariable&) = delete;

private:
    std::string name_;
    std::optional<std::string> previous_;
};

// Sets or removes an environment variable of the process (UTF-8).
void setEnvironmentVariable(const std::string& name, const std::optional<std::string>& value);

} // namespace telmorax::testing
