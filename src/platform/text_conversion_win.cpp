#include "platform/bound_functions_win.h"
#include "platform/system_error.h"
#include "platform/text_conversion.h"

#include <climits>

namespace telmorax::platform {

std::string systemUtf16ToUtf8(std::u16string_view units) {
    if (units.empty()) {
        return {};
    }
    if (units.size() > static_cast<std::size_t>(INT_MAX / 3)) {
        throw systemError(ERROR_ARITHMETIC_OVERFLOW);
    }
    const auto convert = textFunctions().wideCharToMultiByte;
    const auto* wide = reinterpret_cast<const wchar_t*>(units.data());
    const int count = static_cast<int>(units.size());
    const int size = convert(CP_UTF8, 0, wide, count, nullptr, 0, nullptr, nullptr);
    if (size <= 0) {
        throw lastSystemError();
    }
    std::string out(static_cast<std::size_t>(size), '\0');
    if (convert(CP_UTF8, 0, wide, count, out.data(), size, nullptr, nullptr) != size) {
        throw lastSystemError();
    }
    return out;
}

} // namespace telmorax::platform
