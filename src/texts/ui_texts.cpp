/*
 * Holds the window's texts in German, French and Italian, decides which language applies and
 * converts UTF-8 to Windows-1252. languageChoice asks the environment, then the configured
 * setting, then the Windows interface language, and reports with the code where it came from.
 * loadUiTexts passes that code to uiTextsFor, which searches the table. The code may name a
 * language that the table lacks; the lookups then give German, so languageChoice does not check
 * it.
 */
#include "texts/ui_texts.h"

#include "core/text.h"
#include "platform/environment.h"
#include "platform/ui_language.h"
#include "settings/settings.h"

namespace telmorax::texts {
namespace {

// Windows-1252 bytes: \xFC is u with diaeresis, \xE4 a with diaeresis, \xE9 e with acute accent.
constexpr UiTexts german{
    "TELMORAX 2.0 Installation f\xFCr Allplan ",
    "installieren in:",
    "B\xFCro",
    "Privat",
    "Installationsverzeichnisse Allplan PythonParts",
    "Palette:",
    "Script:",
    "&Installieren",
    "&Abbrechen",
    "Verzeichnis ausw\xE4hlen",
    "Verzeichnis konnte nicht erstellt werden",
    "Fehler!",
    "Datei existiert nicht.",
    "Fehler!",
    "Verzeichnis konnte nicht erstellt werden",
    "Verzeichnis ausw\xE4hlen",
    "Hinweis",
    "Installation erfolgreich!",
};

// Filled by position, like the other two languages, so a text added or moved in one block has to
// be added or moved in all three. The last text is split because the e after \xE9 would otherwise
// be read as part of the escape.
constexpr UiTexts french{
    "TELMORAX 2.0 Installation pour Allplan ",
    "Installer dans:",
    "Bureau",
    "Priv\xE9",
    "R\xE9pertoires d'installation Allplan PythonParts",
    "Palette:",
    "Script:",
    "&Installer",
    "&Annuler",
    "S\xE9lectionner un r\xE9pertoire",
    "Le r\xE9pertoire n'a pas pu ?tre cr\xE9\xE9",
    "Erreur!",
    "Le fichier n'existe pas.",
    "Erreur!",
    "Le r\xE9pertoire n'a pas pu ?tre cr\xE9\xE9",
    "S\xE9lectionner un r\xE9pertoire",
    "Information",
    "Installation effectu\xE9"
    "e!",
};

constexpr UiTexts italian{
    "Installazione di TELMORAX 2.0 per Allplan ",
    "Installa nella:",
    "Ufficio",
    "Privato",
    "Directory di installazione Allplan PythonParts",
    "Palette:",
    "Script:",
    "&Installa",
    "&Annulla",
    "Seleziona directory",
    "Impossibile creare la directory",
    "Errore!",
    "Il file non esiste.",
    "Errore!",
    "Impossibile creare la directory",
    "Seleziona directory",
    "Suggerimento",
    "Installazione effettuata!",
};

constexpr UiTextTable table{{{"de", german}, {"fr", french}, {"it", italian}}};

} // namespace

const UiTextTable& uiTextTable() noexcept {
    return table;
}

UiTexts uiTextsFor(std::string_view code) noexcept {
    for (const auto& [entryCode, entryTexts] : table) {
        if (entryCode == code) {
            return entryTexts;
        }
    }
    // Reached for codes such as "en" or "", and for "DE" too, since the comparison above is exact.
    return german;
}

LanguageChoice languageChoice() {
    for (const char* name : {"LANG", "LANGUAGE", "LOCALE"}) {
        const auto value = platform::environmentVariable(name);
        // The C and POSIX locales name no language: the next variable decides.
        if (!value || value->empty() || *value == "C" || *value == "POSIX" ||
            value->starts_with("C.")) {
            continue;
        }
        const std::string source = std::string("environment ") + name;
        // A value of one character ends the search with German instead of passing on to the next
        // variable; the source still names the variable that decided.
        if (value->size() < 2) {
            return {"de", source};
        }
        // Only the language part counts: "fr_FR.UTF-8" and "FR" both give "fr", in the lower case
        // that the table uses.
        return {asciiLower(std::string_view(*value).substr(0, 2)), source};
    }
    // The admin's choice (policy or MSI) stands above the user's interface language.
    if (settings::ChosenSetting configured = settings::registryLanguage(); configured.value) {
        return {std::move(*configured.value), std::move(configured.source)};
    }
    std::string interfaceLanguage = platform::userInterfaceLanguage();
    if (interfaceLanguage.empty()) {
        return {"de", "built-in"};
    }
    return {std::move(interfaceLanguage), "Windows interface language"};
}

std::string languageCode() {
    return languageChoice().code;
}

UiTexts loadUiTexts() {
    return uiTextsFor(languageCode());
}

std::string windows1252(std::string_view utf8) {
    // The characters of 0x80-0x9F, in byte order (0 where Windows-1252 has no character).
    static constexpr char16_t high[32] = {
        0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
    std::string out;
    // Works on UTF-16 units, so a character beyond U+FFFF, such as an emoji, arrives as two
    // surrogates and becomes two question marks.
    for (const char16_t unit : utf8ToUtf16(utf8)) {
        // These units have the same number in Windows-1252. U+0080 to U+009F are left out on
        // purpose: they are control characters in Unicode, match nothing in the table and end as a
        // question mark.
        if (unit < 0x80 || (unit >= 0xA0 && unit <= 0xFF)) {
            out += static_cast<char>(unit);
            continue;
        }
        char replacement = '?';
        for (int i = 0; i < 32; ++i) {
            if (high[i] != 0 && high[i] == unit) {
                // The index is the distance from 0x80: the euro sign U+20AC at index 0 gives 0x80,
                // the dash U+2013 at index 22 gives 0x96.
                replacement = static_cast<char>(0x80 + i);
            }
        }
        out += replacement;
    }
    return out;
}

FailureTexts failureTextsFor(std::string_view code) noexcept {
    if (code == "fr") {
        return {"Une autre installation dans ce r\xE9pertoire est d\xE9j\xE0 en cours.",
                "Un fichier est en cours d'utilisation et n'a pas pu \xEAtre remplac\xE9. "
                "Veuillez fermer Allplan (ou le programme qui l'utilise) et relancer "
                "l'installation."};
    }
    if (code == "it") {
        return {"Un'altra installazione in questa directory \xE8 gi\xE0 in corso.",
                "Un file \xE8 in uso e non \xE8 stato possibile sostituirlo. Chiudere Allplan "
                "(o il programma che lo usa) e ripetere l'installazione."};
    }
    // Also the source of the log sentences for these two classes. failureLogSentence converts
    // these bytes as Latin-1, so the German texts must keep to ASCII and the bytes from 0xA0 up.
    return {"Eine andere Installation in dieses Verzeichnis l\xE4uft bereits.",
            "Eine Datei ist in Verwendung und konnte nicht ersetzt werden. Bitte Allplan (oder "
            "das Programm, das sie ge\xF6""ffnet hat) schlie\xDF""en und die Installation "
            "wiederholen."};
}

} // namespace telmorax::texts
