#pragma once

#include <string>
#include <string_view>

namespace telmorax::platform {

// Returns UTF-8 text as a NUL-terminated wide string for the "W" functions.
std::wstring toWide(std::string_view utf8);

// Returns the wide text as UTF-16 code units.
std::u16string_view asUtf16(std::wstring_view wide) noexcept;

} // namespace telmorax::platform
