#include "core/text.h"
#include "platform/system_error.h"
#include "platform/wide_text_win.h"

#include <windows.h>

namespace telmorax::platform {
namespace {

// Returns the system's message text for a Windows error code, without its trailing line break.
std::string messageFor(DWORD code) {
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    if (length == 0 || buffer == nullptr) {
        return "Windows error " + std::to_string(code);
    }
    std::string text = utf16ToUtf8(asUtf16(std::wstring_view(buffer, length)));
    LocalFree(buffer);
    return shownText(strip(text));
}

} // namespace

OSError systemError(long nativeCode) {
    return OSError(messageFor(static_cast<DWORD>(nativeCode)), nativeCode);
}

// Call it directly after the failing function, as another system call in between may replace the
// thread's code.
OSError lastSystemError() {
    return systemError(static_cast<long>(GetLastError()));
}

} // namespace telmorax::platform
