#include "cli/console_progress.h"

#include "capturing_log.h"

#include <gtest/gtest.h>

namespace telmorax::cli {
namespace {

veri::RunProgress at(std::string name, std::int64_t bytes, std::int64_t size, double seconds) {
    veri::RunProgress progress;
    progress.number = 3;
    progress.count = 40;
    progress.fileName = std::move(name);
    progress.fileBytes = bytes;
    progress.fileSize = size;
    progress.fileSeconds = seconds;
    return progress;
}

constexpr std::int64_t MB = 1024 * 1024;

TEST(ProgressLineText, FileBytesRateAndTimeLeftWithADecimalComma) {
    const struct {
        veri::RunProgress progress;
        std::string expected;
    } cases[] = {
        {at("Beispiel.pyd", 0, -1, 0), "Beispiel.pyd"}, // its turn, no transfer yet
        {at("Beispiel.pyd", 0, 40 * MB, 0), "Beispiel.pyd  0,0 / 40,0 MB"},
        {at("Beispiel.pyd", 18 * MB + 8 * MB / 10, 40 * MB, 18.8),
         "Beispiel.pyd  18,8 / 40,0 MB  1,0 MB/s  noch 22 s"},
        {at("Beispiel.pyd", 20 * MB, 40 * MB, 0.5), "Beispiel.pyd  20,0 / 40,0 MB"}, // < 1 s
        {at("a.pyd", 512, 2048, 2.0), "a.pyd  0,5 / 2,0 kB  0,3 kB/s  noch 6 s"},
        {at("a.pyd", 300 * 1024, -1, 2.0), "a.pyd  300,0 kB  150,0 kB/s"}, // size unknown
        {at("a.pyd", 40 * MB, 40 * MB, 4.0), "a.pyd  40,0 / 40,0 MB  10,0 MB/s"}, // done
        {at("b.pyd", 1 * MB, 301 * MB, 1.0), "b.pyd  1,0 / 301,0 MB  1,0 MB/s  noch 5 min 0 s"},
        {at("d.pyd", 1 * MB, 20000LL * MB, 1.0),
         "d.pyd  0,0 / 19,5 GB  1,0 MB/s  noch 5 h 33 min"},
        {at("c.bin", 1 * MB, 3LL * 1024 * MB, 1.0),
         "c.bin  0,0 / 3,0 GB  1,0 MB/s  noch 51 min 11 s"},
        {at("Größe\x1b[2J.pyd", 0, -1, 0), "Größe\\x1b[2J.pyd"}, // outside text shown safely
    };
    for (const auto& c : cases) {
        EXPECT_EQ(progressLineText(c.progress), c.expected) << c.expected;
    }
    veri::RunProgress loading;
    EXPECT_EQ(progressLineText(loading), "") << "nothing while the list loads";
}

TEST(ProgressLineText, ALongNameIsCutSoThatTheLineNeverWraps) {
    const std::string line =
        progressLineText(at(std::string(200, 'x') + ".pyd", 1 * MB, 2 * MB, 1.0));
    std::size_t characters = 0;
    for (const char c : line) {
        characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    }
    EXPECT_EQ(characters, progressLineWidth) << line;
    EXPECT_NE(line.find("x\xE2\x80\xA6  "), std::string::npos) << "the name cut with an ellipsis";
    EXPECT_TRUE(line.ends_with("  1,0 / 2,0 MB  1,0 MB/s  noch 1 s")) << line;
}

TEST(ConsoleColumns, CountsWhatAConsoleShowsNotTheBytes) {
    const struct {
        std::string text;
        std::size_t columns;
    } cases[] = {
        {"", 0},
        {"teil0.pyd", 9},
        {"\xC3\x9C" "bersicht.pyd", 13},                    // "Ü": two bytes, one column
        {"Gr\xC3\xB6\xC3\x9F" "e \xE2\x80\xA6", 7},        // "Größe …"
        {"\xE2\x82\xAC 5", 3},                              // "€": three bytes, one column
        {"\xE5\x9B\xB3\xE9\x9D\xA2.dwg", 8},                // "図面": two wide characters
        {"\xEF\xBC\xA1", 2},                                // a fullwidth "A"
        {"\xF0\x9F\x93\x90.pyd", 6},                        // an emoji beyond U+FFFF
        {"a\\x1b[2J", 8},                                   // an escape as shown: its four
    };
    for (const auto& c : cases) {
        EXPECT_EQ(consoleColumns(c.text), c.columns) << c.text;
    }
}

// The line is cleared with as many blanks as the console shows of it, whatever its characters'
// bytes, and a name of wide characters is cut to the columns of one console row.
TEST(ConsoleProgress, ClearsTheColumnsItShowsOfANameBeyondAscii) {
    const struct {
        std::string name;
        std::size_t columns;
    } cases[] = {
        {"\xC3\x9C" "bersicht.pyd", 13},
        {"\xE2\x82\xAC.pyd", 5},
        {"\xE5\x9B\xB3\xE9\x9D\xA2.dwg", 8},
        {"\xF0\x9F\x93\x90.pyd", 6},
    };
    for (const auto& c : cases) {
        telmorax::testing::CapturingLog lines;
        std::string console;
        {
            ConsoleProgress progress(lines,
                                     [&console](std::string_view bytes) { console += bytes; });
            progress.show(at(c.name, 0, -1, 0));
            console.clear();
            progress.writeLine("Datei nicht vorhanden: a", LogColour::magenta);
            EXPECT_EQ(console, "\r" + std::string(c.columns, ' ') + "\r" + "\r" + c.name)
                << c.name;
            progress.show(at("a.pyd", 0, -1, 0));
            EXPECT_TRUE(console.ends_with("\ra.pyd" + std::string(c.columns - 5, ' ')))
                << "the rest of the longer line blanked: " << c.name;
        }
    }
    for (const std::string wide : {"\xE5\x9B\xB3", "\xF0\x9F\x93\x90"}) {
        std::string name;
        for (int i = 0; i < 60; ++i) {
            name += wide;
        }
        const std::string line = progressLineText(at(name, 1 * MB, 2 * MB, 1.0));
        EXPECT_LE(consoleColumns(line), progressLineWidth) << line;
        EXPECT_GE(consoleColumns(line), progressLineWidth - 1) << "the room used: " << line;
        EXPECT_NE(line.find(wide + "\xE2\x80\xA6  1,0 / 2,0 MB"), std::string::npos)
            << "cut between characters, with an ellipsis: " << line;
    }
}

TEST(ConsoleProgress, RewritesItsLineInPlaceAndClearsItAroundEachLogLine) {
    telmorax::testing::CapturingLog lines;
    std::string console;
    {
        ConsoleProgress progress(lines, [&console](std::string_view bytes) { console += bytes; });
        progress.show(at("long-name.pyd", 0, -1, 0));
        progress.show(at("a.pyd", 0, -1, 0));
        EXPECT_EQ(console, "\rlong-name.pyd\ra.pyd        ") << "the longer line overwritten";
        console.clear();
        progress.show(at("a.pyd", 0, -1, 0));
        EXPECT_EQ(console, "") << "the same text is not written again";
        progress.writeLine("Datei nicht vorhanden: a.pyd", LogColour::magenta);
        EXPECT_EQ(console, "\r" + std::string(13, ' ') + "\r" + "\ra.pyd");
        ASSERT_EQ(lines.lines, std::vector<std::string>{"Datei nicht vorhanden: a.pyd"});
        EXPECT_EQ(lines.colours[0], LogColour::magenta);
        console.clear();
    }
    EXPECT_EQ(console, "\r     \r") << "cleared when it ends";
}

} // namespace
} // namespace telmorax::cli
