#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace telmorax::platform {

// Returns the interface language code of the Windows language identifier `langId`: "fr" when its
// primary language (the low ten bits) is French (0x0c), in any region, "it" when it is Italian
// (0x10), and "de" for any other.
constexpr std::string_view interfaceLanguageOf(std::uint16_t langId) noexcept {
    switch (langId & 0x3FFu) {
    case 0x0Cu:
        return "fr";
    case 0x10u:
        return "it";
    default:
        return "de";
    }
}

// Returns the interface language code of the user's interface language: on Windows that of
// GetUserDefaultUILanguage as interfaceLanguageOf maps it; natively the empty text, since the
// system has no such setting.
std::string userInterfaceLanguage();

} // namespace telmorax::platform
