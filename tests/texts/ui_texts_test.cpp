#include "scoped_environment.h"
#include "texts/ui_texts.h"

#include <gtest/gtest.h>
#include <optional>

namespace telmorax::texts {
namespace {

using telmorax::testing::ScopedEnvironmentVariable;
using Value = std::optional<std::string>;

struct LanguageCase {
    Value lang, language, locale;
    std::string_view code;
    std::string_view title;
};

TEST(LanguageChoice, TheFirstNonEmptyVariableDecidesAlone) {
    const std::string_view de = "TELMORAX 2.0 Installation f\xFCr Allplan ";
    const std::string_view fr = "TELMORAX 2.0 Installation pour Allplan ";
    const std::string_view it = "Installazione di TELMORAX 2.0 per Allplan ";
    const LanguageCase cases[] = {
        {std::nullopt, std::nullopt, std::nullopt, "de", de},
        {"fr_CH.UTF-8", std::nullopt, std::nullopt, "fr", fr},
        {"FR", std::nullopt, std::nullopt, "fr", fr},
        {"", "it", std::nullopt, "it", it},
        {"", "", "fr_FR", "fr", fr},
        {std::nullopt, std::nullopt, "It", "it", it},
        {"C", "fr", std::nullopt, "de", de},
        {"en_US.UTF-8", "fr", std::nullopt, "en", de},
        {"C.UTF-8", std::nullopt, std::nullopt, "c.", de},
        {"\xC3\x89tats", std::nullopt, std::nullopt, "\xC3\x89", de},
        {"", "", "", "de", de},
    };
    for (const auto& c : cases) {
        const ScopedEnvironmentVariable lang("LANG", c.lang);
        const ScopedEnvironmentVariable language("LANGUAGE", c.language);
        const ScopedEnvironmentVariable locale("LOCALE", c.locale);
        EXPECT_EQ(languageCode(), c.code) << c.lang.value_or("(unset)");
        EXPECT_STREQ(loadUiTexts().windowTitle, c.title.data()) << c.lang.value_or("(unset)");
    }
}

TEST(UiTextTable, HoldsExactlyGermanFrenchAndItalianInThisOrder) {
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
