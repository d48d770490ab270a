#include "platform/environment.h"
#include "platform/text_conversion.h"
#include "platform/wide_text_win.h"

#include <windows.h>

namespace telmorax::platform {

std::optional<std::string> environmentVariable(std::string_view name) {
    const std::wstring wideName = toWide(name);
    std::wstring value(256, L'\0');
    for (;;) {
        SetLastError(ERROR_SUCCESS);
        const DWORD length = GetEnvironmentVariableW(wideName.c_str(), value.data(),
                                                     static_cast<DWORD>(value.size()));
        // Zero can mean an unset variable or an empty value; the last error, cleared before the
        // call, tells them apart.
        if (length == 0) {
            if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
                return std::nullopt;
            }
            return std::string();
        }
        // On success length leaves out the terminating null, otherwise it is the size needed with
        // it: 255 characters fit the first buffer, 256 return 257 and go round again.
        if (length < value.size()) {
            value.resize(length);
            return systemUtf16ToUtf8(asUtf16(value));
        }
        value.resize(length);
    }
}

char pathListSeparator() noexcept {
    return ';';
}

std::string profileDirectory() {
    return environmentVariable("USERPROFILE").value_or("");
}

std::string localStateDirectory() {
    return environmentVariable("LOCALAPPDATA").value_or("");
}

std::string commonDataDirectory() {
    return environmentVariable("ProgramData").value_or("");
}

} // namespace telmorax::platform
