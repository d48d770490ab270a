/*
 * Asks Windows for the user's interface language and maps it to a language code.
 */
#include "platform/ui_language.h"
#include "system_language.h"

#include <windows.h>

namespace telmorax::testing {

std::string_view languageOfTheSystem() {
    return platform::interfaceLanguageOf(GetUserDefaultUILanguage());
}

} // namespace telmorax::testing
