#include "platform/ui_language.h"
#include "scoped_environment.h"
#include "system_language.h"
#include "texts/ui_texts.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <optional>

namespace telmorax::texts {
namespace {

using telmorax::testing::ScopedEnvironmentVariable;
using Value = std::optional<std::string>;

// In the three variables nullopt means unset and "" means set but empty; the choice passes over
// both. The title must view a whole null-terminated string, because the tests compare it through
// data().
struct LanguageCase {
    Value lang, language, locale;
    std::string_view code;
    std::string_view title;
};

constexpr std::string_view germanTitle = "TELMORAX 2.0 Installation f\xFCr Allplan ";
constexpr std::string_view frenchTitle = "TELMORAX 2.0 Installation pour Allplan ";
constexpr std::string_view italianTitle = "Installazione di TELMORAX 2.0 per Allplan ";

// The cases also hold where the user's interface language is another: a variable that is set
// decides, even one too short to name a language.
TEST(LanguageChoice, TheFirstNonEmptyVariableDecidesAlone) {
    const std::string_view de = germanTitle;
    const std::string_view fr = frenchTitle;
    const std::string_view it = italianTitle;
    const LanguageCase cases[] = {
        {"fr_CH.UTF-8", std::nullopt, std::nullopt, "fr", fr},
        {"de_DE.UTF-8", "fr", "it", "de", de},
        {"FR", std::nullopt, std::nullopt, "fr", fr},
        {"", "it", std::nullopt, "it", it},
        {"", "", "fr_FR", "fr", fr},
        {std::nullopt, std::nullopt, "It", "it", it},
        {"C", "fr", std::nullopt, "fr", fr},
        {"POSIX", "C.UTF-8", "it_IT", "it", it},
        {"C.UTF-8", "POSIX", "fr", "fr", fr},
        {"ca_ES.UTF-8", "fr", std::nullopt, "ca", de},
        {std::nullopt, "", "I", "de", de},
        {"en_US.UTF-8", "fr", std::nullopt, "en", de},
        {"\xC3\x89tats", std::nullopt, std::nullopt, "\xC3\x89", de},
    };
    for (const auto& c : cases) {
        const ScopedEnvironmentVariable lang("LANG", c.lang);
        const ScopedEnvironmentVariable language("LANGUAGE", c.language);
        const ScopedEnvironmentVariable locale("LOCALE", c.locale);
        EXPECT_EQ(languageCode(), c.code) << c.lang.value_or("(unset)");
        EXPECT_STREQ(loadUiTexts().windowTitle, c.title.data()) << c.lang.value_or("(unset)");
    }
}

TEST(LanguageChoice, WithoutVariablesTheSystemsInterfaceLanguageDecides) {
    const std::string_view expected = telmorax::testing::languageOfTheSystem();
    const LanguageCase cases[] = {
        {std::nullopt, std::nullopt, std::nullopt, expected, uiTextsFor(expected).windowTitle},
        {"", "", "", expected, uiTextsFor(expected).windowTitle},
        {"C", "POSIX", "C.UTF-8", expected, uiTextsFor(expected).windowTitle},
        {"C.UTF-8", std::nullopt, "C", expected, uiTextsFor(expected).windowTitle},
        {"", std::nullopt, "", expected, uiTextsFor(expected).windowTitle},
    };
    for (const auto& c : cases) {
        const ScopedEnvironmentVariable lang("LANG", c.lang);
        const ScopedEnvironmentVariable language("LANGUAGE", c.language);
        const ScopedEnvironmentVariable locale("LOCALE", c.locale);
        EXPECT_EQ(languageCode(), c.code) << c.lang.value_or("(unset)");
        EXPECT_STREQ(loadUiTexts().windowTitle, c.title.data()) << c.lang.value_or("(unset)");
    }
}

TEST(LanguageChoice, AWindowsLanguageIdentifierMapsByItsPrimaryLanguage) {
    const struct {
        std::uint16_t langId;
        std::string_view code;
    } cases[] = {
        {0x040C, "fr"}, // France
        {0x080C, "fr"}, // Belgium
        {0x100C, "fr"}, // Switzerland
        {0x0C0C, "fr"}, // Canada
        {0x000C, "fr"}, // French without a region
        {0x0410, "it"}, // Italy
        {0x0810, "it"}, // Switzerland
        {0x0407, "de"}, // German
        {0x0807, "de"}, // German, Switzerland
        {0x0409, "de"}, // English
        {0x0C0A, "de"}, // Spanish
        {0x0000, "de"}, // neutral
        {0x010C, "de"}, // primary language 0x10c: only the low ten bits are the language
        {0x0110, "de"},
    };
    // The low ten bits decide: 0x080C & 0x3FF is 0x00C, which is French, while 0x010C & 0x3FF is
    // 0x10C, which is not. A mask of eight bits would wrongly turn the latter into French.
    for (const auto& c : cases) {
        EXPECT_EQ(platform::interfaceLanguageOf(c.langId), c.code) << std::hex << c.langId;
    }
}

TEST(UiTextTable, HoldsExactlyGermanFrenchAndItalianInThisOrder) {
    // The order is part of the behaviour, because an unknown code such as "xx" gets the texts of
    // the first row.
    const auto& table = uiTextTable();
    ASSERT_EQ(table.size(), 3u);
    EXPECT_EQ(table[0].first, "de");
    EXPECT_EQ(table[1].first, "fr");
    EXPECT_EQ(table[2].first, "it");
    EXPECT_STREQ(uiTextsFor("xx").windowTitle, table[0].second.windowTitle);
}

TEST(UiTextTable, FrenchTextsAreWindows1252Bytes) {
    const UiTexts fr = uiTextsFor("fr");
    EXPECT_STREQ(fr.installButton, "&Installer");
    EXPECT_STREQ(fr.cancelButton, "&Annuler");
    EXPECT_STREQ(fr.privateChoice, "Priv\xE9");
    EXPECT_STREQ(fr.officeChoice, "Bureau");
    EXPECT_STREQ(fr.destinationLabel, "Installer dans:");
    EXPECT_STREQ(fr.createDirFailed, "Le r\xE9pertoire n'a pas pu ?tre cr\xE9\xE9");
    EXPECT_STREQ(fr.createDirFailed2, fr.createDirFailed);
    // The literal is split because a hex escape takes in every hex digit that follows; unsplit,
    // the final e would become part of \xE9.
    EXPECT_STREQ(fr.successText, "Installation effectu\xE9"
                                 "e!");
    EXPECT_STREQ(fr.successCaption, "Information");
    EXPECT_STREQ(fr.errorText, fr.errorCaption);
}

TEST(UiTextTable, GermanAndItalianMessageTexts) {
    const UiTexts de = uiTextsFor("de");
    EXPECT_STREQ(de.officeChoice, "B\xFCro");
    EXPECT_STREQ(de.chooseDirectory, "Verzeichnis ausw\xE4hlen");
    EXPECT_STREQ(de.chooseDirectory2, de.chooseDirectory);
    EXPECT_STREQ(de.successCaption, "Hinweis");
    EXPECT_STREQ(de.successText, "Installation erfolgreich!");
    EXPECT_STREQ(de.errorText, "Fehler!");
    EXPECT_STREQ(de.errorCaption, "Fehler!");
    const UiTexts it = uiTextsFor("it");
    EXPECT_STREQ(it.destinationLabel, "Installa nella:");
    EXPECT_STREQ(it.successCaption, "Suggerimento");
    EXPECT_STREQ(it.successText, "Installazione effettuata!");
    EXPECT_STREQ(it.errorCaption, "Errore!");
}

} // namespace
} // namespace telmorax::texts
