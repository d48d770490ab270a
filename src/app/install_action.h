#pragma once

#include "app/main_window.h"

#include <string_view>

namespace telmorax::app {

// Returns the year of a version text: its text before the first "." read as a decimal integer;
// raises ValueError "invalid integer: " otherwise.
long long versionYear(std::string_view version);

// The install: loads the signature list ("signaturen.json") and runs the update into destination
// for the version's year and the interface language, installMode true. Returns true on success;
// every recoverable error gives false without output of its own.
bool install(std::string_view version, std::string_view destination);

// What the Install button does: disables it, takes the two selections, computes the directories
// of the chosen version, installs into the chosen one and shows the result box in the interface
// language, whose failure text names the log file (defaultLogFile) in a second paragraph; then
// enables the button again, also when an error escapes. An unreadable NetManager.xml and a
// directory that could not be determined are failures of the install (the box at once); the
// action's lines go to the console and to the log file.
class InstallAction final : public InstallHandler {
public:
    void install(WindowState& state, WindowSystem& system) override;
};

} // namespace telmorax::app
