/*
 * Checks the text helpers: conversion between UTF-16 and UTF-8, splitting and trimming, and the
 * escaping of text before it is shown. The conversions turn ill-formed input into U+FFFD, while
 * shownText keeps it visible as \x escapes. sinkText applies such escaping line by line and keeps
 * line breaks, and the message of parseDecimal carries its refused text escaped as well.
 */
#include "core/text.h"

#include "core/errors.h"

#include <gtest/gtest.h>

namespace telmorax {
namespace {

TEST(Text, Utf16ToUtf8ReplacesUnpairedSurrogates) {
    EXPECT_EQ(utf16ToUtf8(u"B\u00FCro"), "B\xC3\xBCro");
    EXPECT_EQ(utf16ToUtf8(u"\U0001F600"), "\xF0\x9F\x98\x80");
    const char16_t loneHigh[] = {u'a', 0xD800, u'b'};
    EXPECT_EQ(utf16ToUtf8({loneHigh, 3}), "a\xEF\xBF\xBD"
                                          "b");
    const char16_t loneLow[] = {0xDC00, u'x'};
    EXPECT_EQ(utf16ToUtf8({loneLow, 2}), "\xEF\xBF\xBDx");
    // A high surrogate as the last unit must be replaced without reading past the end of the view.
    const char16_t highAtEnd[] = {u'x', 0xDBFF};
    EXPECT_EQ(utf16ToUtf8({highAtEnd, 2}), "x\xEF\xBF\xBD");
    EXPECT_EQ(utf16ToUtf8(u""), "");
}

TEST(Text, Utf8ToUtf16RoundTripsAndReplacesIllFormedBytes) {
    EXPECT_EQ(utf8ToUtf16("D:\\Daten\\\xC3\xBC\xF0\x9F\x98\x80"), u"D:\\Daten\\\u00FC\U0001F600");
    EXPECT_EQ(utf8ToUtf16("a\xFF"
                          "b"),
              u"a\uFFFDb");
    EXPECT_EQ(utf8ToUtf16("\xC3"), u"\uFFFD");
    // The three bytes of an encoded surrogate give one replacement, but the two bytes of the
    // overlong form give one each, so the number of replacements is not simply that of the bad
    // bytes.
    EXPECT_EQ(utf8ToUtf16("\xED\xA0\x80"), u"\uFFFD");   // an encoded surrogate
    EXPECT_EQ(utf8ToUtf16("\xC0\xAF"), u"\uFFFD\uFFFD"); // an overlong "/"
}

TEST(Text, LittleEndianUnitsIgnoreALastOddByte) {
    // The length is given because the constructor would otherwise stop at the first NUL. Of the
    // five bytes, 41 00 and 42 00 form two units, and the last 43 has no partner and is dropped.
    EXPECT_EQ(utf16FromLittleEndian(std::string("A\0B\0C", 5)), u"AB");
    EXPECT_EQ(utf16FromLittleEndian(std::string("\xFC\x00", 2)), u"\u00FC");
    EXPECT_EQ(untilNul(std::u16string_view(u"ab\0cd", 5)), u"ab");
}

TEST(Text, SplitLinesAtEveryKindOfBreak) {
    using Lines = std::vector<std::string_view>;
    EXPECT_EQ(splitLines("a\r\nb\nc\rd"), (Lines{"a", "b", "c", "d"}));
    EXPECT_EQ(splitLines("a\n\nb\n"), (Lines{"a", "", "b"}));
    // The first CR is a break of its own and the CR LF after it is a second one, which leaves an
    // empty line between them. A break at the very end opens no further line.
    EXPECT_EQ(splitLines("a\r\r\n"), (Lines{"a", ""}));
    EXPECT_EQ(splitLines(""), Lines{});
}

TEST(Text, StripRemovesTheSixWhiteSpaceCharacters) {
    EXPECT_EQ(strip(" \t\n\v\f\rx y\r\f\v\n\t "), "x y");
    // 0xA0 can be the last byte of a UTF-8 character, as in C3 A0, so stripping it would cut such
    // characters apart.
    EXPECT_EQ(strip("\xA0x"), "\xA0x");
    EXPECT_EQ(strip("   "), "");
}

TEST(Text, SplitAtAndCaseFolding) {
    using Pieces = std::vector<std::string_view>;
    // Unlike splitLines, a separator at the end yields an empty last piece, and empty text yields
    // one empty piece instead of none.
    EXPECT_EQ(splitAt("a\tb\t", '\t'), (Pieces{"a", "b", ""}));
    EXPECT_EQ(splitAt("", '\t'), (Pieces{""}));
    EXPECT_EQ(asciiLower("FR_ch.\xC3\x89"), "fr_ch.\xC3\x89");
    EXPECT_TRUE(equalsIgnoringAsciiCase("HKLM\\Software", "hklm\\SOFTWARE"));
    EXPECT_FALSE(equalsIgnoringAsciiCase("a", "ab"));
}

TEST(Text, ShownTextEscapesWhatWouldSteerATerminalAndLeavesTheRest) {
    struct Case {
        const char* what;
        std::string text, shown;
    };
    // Well-formed UTF-8 passes unless it is a control character other than tab; every other byte
    // becomes a four-character escape. C2 9B is well-formed but encodes the control U+009B, so
    // both its bytes are escaped. Backslashes are not doubled, so the shown text cannot be turned
    // back into the original with certainty.
    for (const Case& c : {
             Case{"plain ASCII", "404 Not Found", "404 Not Found"},
             Case{"umlauts and a character beyond the BMP",
                  "Verbindung f\xC3\xBCr Stra\xC3\x9F" "e \xF0\x9F\x98\x80",
                  "Verbindung f\xC3\xBCr Stra\xC3\x9F" "e \xF0\x9F\x98\x80"},
             Case{"tab stays, backslash stays", "a\tC:\\Daten\\x1b", "a\tC:\\Daten\\x1b"},
             Case{"ESC sequences", "Not\x1b[2J\x1b[8mFound", R"(Not\x1b[2J\x1b[8mFound)"},
             Case{"backspace, NUL, bell", std::string("a\x08" "b\0c\x07", 6),
                  R"(a\x08b\x00c\x07)"},
             Case{"line feed and carriage return", "a\r\nDatei ersetzt/angelegt x",
                  R"(a\x0d\x0aDatei ersetzt/angelegt x)"},
             Case{"DEL", "a\x7f", R"(a\x7f)"},
             Case{"C1 CSI and NEL in UTF-8", "a\xC2\x9B" "2J\xC2\x85", R"(a\xc2\x9b2J\xc2\x85)"},
             Case{"U+00A0 is no control", "a\xC2\xA0" "b", "a\xC2\xA0" "b"},
             Case{"a lone continuation byte and 0xFF", "a\x9B" "b\xFF", R"(a\x9bb\xff)"},
             Case{"a sequence cut short", "a\xC3", R"(a\xc3)"},
             Case{"an overlong slash", "\xC0\xAF", R"(\xc0\xaf)"},
             Case{"an encoded surrogate", "\xED\xA0\x80", R"(\xed\xa0\x80)"},
             Case{"beyond U+10FFFF", "\xF4\x90\x80\x80", R"(\xf4\x90\x80\x80)"},
         }) {
        EXPECT_EQ(shownText(c.text), c.shown) << c.what;
    }
}

TEST(Text, ShownTextIsCutAtItsBoundNeverInsideACharacterOrAnEscape) {
    const std::string ellipsis = "\xE2\x80\xA6";
    struct Case {
        const char* what;
        std::string text;
        std::size_t bound;
        std::string shown;
    };
    // The bound counts characters of the result, and the ellipsis comes on top of it. An escape
    // counts four and is kept whole or left out: after "ab" it would reach 6 of 5 and is cut,
    // after "a" it reaches exactly 5 and stays.
    for (const Case& c : {
             Case{"exactly at the bound", "abcde", 5, "abcde"},
             Case{"one past it", "abcdef", 5, "abcde" + ellipsis},
             Case{"an umlaut counts one", "\xC3\xA4\xC3\xB6\xC3\xBC", 3, "\xC3\xA4\xC3\xB6\xC3\xBC"},
             Case{"an umlaut at the cut", "abcd\xC3\xA4x", 5, "abcd\xC3\xA4" + ellipsis},
             Case{"a four-byte character past the cut", "abcd\xF0\x9F\x98\x80", 4,
                  "abcd" + ellipsis},
             Case{"an escape that would pass the bound", "ab\x1b", 5, "ab" + ellipsis},
             Case{"an escape that fits", "a\x1b", 5, R"(a\x1b)"},
         }) {
        EXPECT_EQ(shownText(c.text, c.bound), c.shown) << c.what;
    }
    // 999 letters and the first umlaut make 1000 characters, the default bound; the second umlaut
    // gives way to the ellipsis.
    const std::string long1 = std::string(999, 'R') + "\xC3\xA4\xC3\xA4";
    EXPECT_EQ(shownText(long1), std::string(999, 'R') + "\xC3\xA4" + ellipsis)
        << "the bound is maxShownChars characters";
    EXPECT_EQ(shownText(std::string(900'000, 'R')).size(), maxShownChars + ellipsis.size());
}

TEST(Text, SinkTextKeepsTheProgramsLineBreaksAndEscapesWithinEachLine) {
    EXPECT_EQ(sinkText("Fehler md5\nung\xC3\xBCltig"), "Fehler md5\nung\xC3\xBCltig");
    EXPECT_EQ(sinkText("a\r\nb\n"), "a\nb\n") << "CR LF is a break";
    // A CR without an LF is no break and is escaped, since a terminal would go back and overwrite
    // the line.
    EXPECT_EQ(sinkText("a\rb\x1b[2K\n\tc\xFF"), R"(a\x0db\x1b[2K)" "\n\tc\\xff");
    EXPECT_EQ(sinkText(""), "");
    // The line is one character too long, so line.substr(1) is exactly the part that is kept. Both
    // lines are cut alike because the count starts again after each break.
    const std::string line(maxSinkLineChars + 1, 'x');
    EXPECT_EQ(sinkText(line + "\n" + line),
              line.substr(1) + "\xE2\x80\xA6\n" + line.substr(1) + "\xE2\x80\xA6")
        << "each line within maxSinkLineChars";
    EXPECT_EQ(sinkText(line.substr(1)), line.substr(1));
}

TEST(Text, ParseDecimalShowsTheRefusedTextEscaped) {
    try {
        parseDecimal("12\x1b[2J");
        FAIL() << "no ValueError";
    } catch (const ValueError& error) {
        // The message repeats the refused input, so the ESC must already be escaped when the error
        // is caught.
        EXPECT_EQ(error.message(), R"(invalid integer: 12\x1b[2J)");
    }
}

} // namespace
} // namespace telmorax
