#pragma once

#include <string>
#include <string_view>

namespace telmorax {

// Returns the bytes of Base64 text in the standard or the URL-safe alphabet: line feeds, carriage
// returns, spaces and "=" at the end are dropped, the same white space is skipped where a group of
// four begins, a final group of two or three characters gives one or two bytes and a single
// leftover character nothing. Raises ValueError "Invalid base64 format character `C` (ord N) at
// location P." for any other character.
std::string decodeBase64(std::string_view text);

// Returns the Base64 text of bytes in the standard alphabet with "=" padding.
std::string encodeBase64(std::string_view bytes);

} // namespace telmorax
