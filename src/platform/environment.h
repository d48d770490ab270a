#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace telmorax::platform {

// Returns the value of the process environment variable `name` as UTF-8, or nothing when it is
// unset. (Windows reports an empty variable as unset; callers treat both alike.)
std::optional<std::string> environmentVariable(std::string_view name);

// Returns the character that separates the entries of PATH (";" on Windows, ":" natively).
char pathListSeparator() noexcept;

// Returns the user's profile directory in the core's path form: USERPROFILE; natively, HOME when
// USERPROFILE is unset; the empty text when neither is set.
std::string profileDirectory();

// Returns the directory of the user's local application data, where the program keeps its log:
// LOCALAPPDATA on Windows; natively XDG_STATE_HOME, else HOME followed by ".local/state". Empty
// when the environment names none.
std::string localStateDirectory();

// Returns the directory of the data that the programs of this machine share (where the admin puts
// the company's roots): ProgramData on Windows; natively ProgramData when set, else /etc (in the
// core's path form). Empty when Windows names none.
std::string commonDataDirectory();

} // namespace telmorax::platform
