#pragma once

// The nesting of arrays and objects in a JSON text, counted before the text is parsed.
// nestsDeeperThan serves the signature list and the state file.

#include <string_view>

namespace telmorax::lists {

// Returns true when text opens more than `levels` arrays and objects inside one another, counted
// over "[" and "{" outside strings (a string's escapes followed) and stopping at the first level
// beyond; exact for JSON text, and for any other text what a reader would meet before it stops.
// Never raises.
bool nestsDeeperThan(std::string_view text, int levels) noexcept;

} // namespace telmorax::lists
