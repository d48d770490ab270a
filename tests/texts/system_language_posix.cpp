/*
 * Gives German as the fixed system language of the native build.
 */
#include "system_language.h"

namespace telmorax::testing {

std::string_view languageOfTheSystem() {
    return "de";
}

} // namespace telmorax::testing
