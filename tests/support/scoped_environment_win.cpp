/*
 * Sets or removes a process variable through the wide Win32 call, so UTF-8 names and values do not
 * depend on the ANSI code page.
 */
#include "platform/wide_text_win.h"
#include "scoped_environment.h"

#include <windows.h>

namespace telmorax::testing {

void setEnvironmentVariable(const std::string& name, const std::optional<std::string>& value) {
    const std::wstring wideName = platform::toWide(name);
    if (value) {
        SetEnvironmentVariableW(wideName.c_str(), platform::toWide(*value).c_str());
    } else {
        SetEnvironmentVariableW(wideName.c_str(), nullptr);
    }
}

} // namespace telmorax::testing
