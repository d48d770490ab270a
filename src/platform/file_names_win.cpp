#include "platform/file_names.h"
#include "platform/system_error.h"
#include "platform/wide_text_win.h"

#include <climits>
#include <windows.h>

namespace telmorax::platform {

bool sameFileName(std::string_view a, std::string_view b) {
    const std::wstring wideA = toWide(a);
    const std::wstring wideB = toWide(b);
    if (wideA.size() > static_cast<std::size_t>(INT_MAX) ||
        wideB.size() > static_cast<std::size_t>(INT_MAX)) {
        throw systemError(ERROR_ARITHMETIC_OVERFLOW);
    }
    // The comparison of NTFS and of the Win32 file functions: ordinal, case folded by the
    // system's upper-case table, independent of the locale.
    const int result = CompareStringOrdinal(wideA.data(), static_cast<int>(wideA.size()),
                                            wideB.data(), static_cast<int>(wideB.size()), TRUE);
    if (result == 0) {
        throw lastSystemError();
    }
    return result == CSTR_EQUAL;
}

} // namespace telmorax::platform
