#include "texts/progress_texts.h"

#include <gtest/gtest.h>

namespace telmorax::texts {
namespace {

using veri::RunProgress;

// A look at entry 3 of 7, Beispiel.pyd, with its bytes so far, its size and its seconds.
RunProgress at(std::string name, std::int64_t bytes, std::int64_t size, double seconds) {
    RunProgress progress;
    progress.number = 3;
    progress.count = 7;
    progress.fileName = std::move(name);
    progress.fileBytes = bytes;
    progress.fileSize = size;
    progress.fileSeconds = seconds;
    return progress;
}

struct StatusCase {
    const char* what;
    RunProgress progress;
    std::string_view code;
    std::string_view status; // the first line: the entry at hand
    std::string_view bytes;  // the second line: its bytes and the time left
};

TEST(ProgressStatusAndBytesText, TheTableOfLooksInEachLanguage) {
    RunProgress loading;
    // 18.8 MB of 40 MB in 18.6 s: 21.2 MB left at about 1.01 MB/s, 21 s rounded up.
    const RunProgress halfway = at("Beispiel.pyd", 18'800'000, 40'000'000, 18.6);
    const StatusCase cases[] = {
        {"the list loads", loading, "de", "Signaturliste wird geladen...", ""},
        {"the list loads", loading, "fr", "Chargement de la liste des signatures...", ""},
        {"the list loads", loading, "it", "Caricamento dell'elenco delle firme...", ""},
        {"the list loads, another language", loading, "en", "Signaturliste wird geladen...", ""},
        {"halfway", halfway, "de", "3/7 Beispiel.pyd", "18,8 von 40,0 MB - noch 21 s"},
        {"halfway", halfway, "fr", "3/7 Beispiel.pyd", "18,8 sur 40,0 Mo - encore 21 s"},
        {"halfway", halfway, "it", "3/7 Beispiel.pyd", "18,8 di 40,0 MB - ancora 21 s"},
        {"halfway, another language", halfway, "en", "3/7 Beispiel.pyd",
         "18,8 von 40,0 MB - noch 21 s"},
        {"the entry's turn, nothing known yet", at("", 0, -1, 0), "de", "3/7", ""},
        {"the name, no byte yet", at("Beispiel.pyd", 0, -1, 0), "de", "3/7 Beispiel.pyd", ""},
        {"the size known, no byte yet", at("a.pyd", 0, 40'000'000, 3), "de", "3/7 a.pyd", ""},
        {"the size unknown: only the bytes so far", at("a.pyd", 2'500'000, -1, 5), "de",
         "3/7 a.pyd", "2,5 MB"},
        {"the size unknown, French units", at("a.pyd", 2'500'000, -1, 5), "fr", "3/7 a.pyd",
         "2,5 Mo"},
        {"less than a second: no time left yet", at("a.pyd", 100'000, 40'000'000, 0.5), "de",
         "3/7 a.pyd", "0,1 von 40,0 MB"},
        {"a small file in kB", at("a.pyd", 1'200, 4'560, 2), "de", "3/7 a.pyd",
         "1,2 von 4,5 kB - noch 6 s"},
        {"a tiny file in bytes", at("a.pyd", 12, 345, 0), "it", "3/7 a.pyd", "12 di 345 B"},
        {"a large file, minutes left", at("big.dat", 1'000'000'000, 3'000'000'000, 60), "de",
         "3/7 big.dat", "1,0 von 3,0 GB - noch 2 min 00 s"},
        {"a large file, minutes left, French", at("big.dat", 1'000'000'000, 3'000'000'000, 65),
         "fr", "3/7 big.dat", "1,0 sur 3,0 Go - encore 2 min 10 s"},
        {"all bytes there", at("a.pyd", 4'000, 4'000, 2), "de", "3/7 a.pyd",
         "4,0 von 4,0 kB - noch 0 s"},
        {"a long name is cut in its middle",
         at("Ein_sehr_langer_Name_einer_Datei_2025.pyd", 0, -1, 0), "de",
         "3/7 Ein_sehr_lan...atei_2025.pyd", ""},
        {"a name in UTF-8 shown in Windows-1252", at("W\xC3\xA4nde.pyd", 0, -1, 0), "de",
         "3/7 W\xE4nde.pyd", ""},
    };
    for (const StatusCase& c : cases) {
        SCOPED_TRACE(std::string(c.what) + " (" + std::string(c.code) + ")");
        EXPECT_EQ(progressStatusText(c.progress, c.code), c.status);
        EXPECT_EQ(progressBytesText(c.progress, c.code), c.bytes);
    }
}

TEST(NoAllplanText, NamesTheVersionsLookedForInEachLanguage) {
    EXPECT_EQ(noAllplanText("de"), "Kein Allplan gefunden.");
    EXPECT_EQ(noAllplanSearchedText("de"), "Gesucht: Allplan 2025 und 2026.");
    EXPECT_EQ(noAllplanText("fr"), "Aucun Allplan trouv\xE9.");
    EXPECT_EQ(noAllplanSearchedText("fr"), "Recherch\xE9 : Allplan 2025 et 2026.");
    EXPECT_EQ(noAllplanText("it"), "Nessun Allplan trovato.");
    EXPECT_EQ(noAllplanSearchedText("it"), "Cercati: Allplan 2025 e 2026.");
    EXPECT_EQ(noAllplanText("en"), noAllplanText("de"));
    EXPECT_EQ(noAllplanSearchedText("en"), noAllplanSearchedText("de"));
}

} // namespace
} // namespace telmorax::texts
