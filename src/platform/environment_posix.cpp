#include "core/paths.h"
#include "platform/environment.h"

#include <cstdlib>

namespace telmorax::platform {

std::optional<std::string> environmentVariable(std::string_view name) {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) {
        return std::nullopt;
    }
    return std::string(value);
}

char pathListSeparator() noexcept {
    return ':';
}

std::string profileDirectory() {
    auto profile = environmentVariable("USERPROFILE");
    // HOME stands in only for an unset USERPROFILE; one set to the empty text ends in the empty
    // result.
    if (!profile) {
        profile = environmentVariable("HOME");
    }
    if (!profile || profile->empty()) {
        return {};
    }
    return withSeparators(*profile, '\\');
}

std::string localStateDirectory() {
    // Unlike USERPROFILE above, an empty XDG_STATE_HOME counts as unset and HOME is tried next.
    if (const auto state = environmentVariable("XDG_STATE_HOME"); state && !state->empty()) {
        return withSeparators(*state, '\\');
    }
    const auto home = environmentVariable("HOME");
    if (!home || home->empty()) {
        return {};
    }
    return joinPath(withSeparators(*home, '\\'), ".local\\state");
}

std::string commonDataDirectory() {
    if (const auto data = environmentVariable("ProgramData"); data && !data->empty()) {
        return withSeparators(*data, '\\');
    }
    return "\\etc";
}

} // namespace telmorax::platform
