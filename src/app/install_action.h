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
// language; then enables the button again, also when an error escapes (an I/O error of
// NetManager.xml, which becomes the pending error of the window).
class InstallAction final : public InstallHandler {
public:
    void install(WindowState& state, WindowSystem& system) override;
};

} // namespace telmorax::app
