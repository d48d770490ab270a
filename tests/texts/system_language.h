#pragma once

#include <string_view>

namespace telmorax::testing {

// Returns the language code that the choice of the interface language must give when no variable
// decides, found independently of the code under test: on Windows the mapping of the real
// GetUserDefaultUILanguage, natively "de".
std::string_view languageOfTheSystem();

} // namespace telmorax::testing
