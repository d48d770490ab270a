#pragma once

#include <string>
#include <string_view>

namespace telmorax::platform {

// Returns the UTF-8 form of UTF-16 code units as the system converts them, unpaired surrogates
// replaced by U+FFFD; raises OSError when the system's conversion fails.
std::string systemUtf16ToUtf8(std::u16string_view units);

} // namespace telmorax::platform
