#include "platform/ui_language.h"

#include <windows.h>

namespace telmorax::platform {

std::string userInterfaceLanguage() {
    return std::string(interfaceLanguageOf(GetUserDefaultUILanguage()));
}

} // namespace telmorax::platform
