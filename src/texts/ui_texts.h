#pragma once

// The interface text table (Windows-1252 texts of "de", "fr", "it"), the paragraphs of the failure
// box that say why an install failed, and the language choice from LANG, LANGUAGE and LOCALE, else
// from the user's interface language (platform/ui_language.h).

#include <array>
#include <string>
#include <string_view>
#include <utility>

namespace telmorax::texts {

// The 18 interface texts of one language: constant NUL-terminated Windows-1252 texts for the ANSI
// window functions. The record owns nothing and is copied by value.
struct UiTexts {
    const char* windowTitle;
    const char* destinationLabel;
    const char* officeChoice;
    const char* privateChoice;
    const char* directoriesTitle;
    const char* paletteLabel;
    const char* scriptLabel;
    const char* installButton;
    const char* cancelButton;
    const char* chooseDirectory;
    const char* createDirFailed;
    const char* errorText;
    const char* fileMissing;
    const char* errorCaption;
    const char* createDirFailed2;
    const char* chooseDirectory2;
    const char* successCaption;
    const char* successText;
};

// The text table: language code to texts, exactly "de", "fr" and "it", in this order.
using UiTextTable = std::array<std::pair<std::string_view, UiTexts>, 3>;

// Returns the constant text table.
const UiTextTable& uiTextTable() noexcept;

// Returns the texts of `code` in the table, or the German texts when the code has no entry.
UiTexts uiTextsFor(std::string_view code) noexcept;

// Returns the two-byte language code that LANG, LANGUAGE and LOCALE decide (the first non-empty
// one alone, its first two bytes with ASCII capitals folded; "de" when it is shorter; "C",
// "POSIX" and a value that begins with "C." count as not set). When none of them is set (or all
// are empty), the registry's Language decides (policy HKLM, policy HKCU, the MSI's key:
// settings::registryLanguage), else the user's interface language on Windows ("fr" for
// French, "it" for Italian, in any region), and "de" natively and for any other language. Reads
// the environment, the registry and the system's setting at every call; the result is not
// narrowed to the table's codes.
std::string languageCode();

// The language code as languageCode decides it, with where it came from.
struct LanguageChoice {
    std::string code;
    std::string source; // "environment LANG", "policy HKLM", ..., "Windows interface language",
                        // "built-in"
};

// Returns languageCode() with its source ("environment LANG", "environment LANGUAGE",
// "environment LOCALE", a registry source, "Windows interface language" or "built-in").
LanguageChoice languageChoice();

// Returns UTF-8 text in Windows-1252, the code page of the window's ANSI texts (a path shown in a
// message box); a character that Windows-1252 lacks becomes "?".
std::string windows1252(std::string_view utf8);

// Returns the texts of languageCode(), or the German texts when that code has no entry.
UiTexts loadUiTexts();

// The paragraphs that the failure box adds where it can say why an install failed: constant
// Windows-1252 texts of one language.
struct FailureTexts {
    const char* destinationBusy; // another install of the same directory is running
    const char* fileInUse;       // a file is held by another program (its path follows)
};

// Returns the failure texts of `code` ("de", "fr", "it"), or the German ones for any other code.
FailureTexts failureTextsFor(std::string_view code) noexcept;

} // namespace telmorax::texts
