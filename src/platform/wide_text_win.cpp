#include "platform/wide_text_win.h"

#include "core/text.h"

namespace telmorax::platform {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows wide characters are UTF-16 units");

std::wstring toWide(std::string_view utf8) {
    const std::u16string units = utf8ToUtf16(utf8);
    return std::wstring(units.begin(), units.end());
}

std::u16string_view asUtf16(std::wstring_view wide) noexcept {
    return {reinterpret_cast<const char16_t*>(wide.data()), wide.size()};
}

} // namespace telmorax::platform
