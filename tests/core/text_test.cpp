#include "core/text.h"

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
    EXPECT_EQ(utf8ToUtf16("\xED\xA0\x80"), u"\uFFFD");   // an encoded surrogate
    EXPECT_EQ(utf8ToUtf16("\xC0\xAF"), u"\uFFFD\uFFFD"); // an overlong "/"
}

TEST(Text, LittleEndianUnitsIgnoreALastOddByte) {
    EXPECT_EQ(utf16FromLittleEndian(std::string("A\0B\0C", 5)), u"AB");
    EXPECT_EQ(utf16FromLittleEndian(std::string("\xFC\x00", 2)), u"\u00FC");
    EXPECT_EQ(untilNul(std::u16string_view(u"ab\0cd", 5)), u"ab");
}

TEST(Text, SplitLinesAtEveryKindOfBreak) {
    using Lines = std::vector<std::string_view>;
    EXPECT_EQ(splitLines("a\r\nb\nc\rd"), (Lines{"a", "b", "c", "d"}));
    EXPECT_EQ(splitLines("a\n\nb\n"), (Lines{"a", "", "b"}));
    EXPECT_EQ(splitLines("a\r\r\n"), (Lines{"a", ""}));
    EXPECT_EQ(splitLines(""), Lines{});
}

TEST(Text, StripRemovesTheSixWhiteSpaceCharacters) {
    EXPECT_EQ(strip(" \t\n\v\f\rx y\r\f\v\n\t "), "x y");
    EXPECT_EQ(strip("\xA0x"), "\xA0x");
    EXPECT_EQ(strip("   "), "");
}

TEST(Text, SplitAtAndCaseFolding) {
    using Pieces = std::vector<std::string_view>;
    EXPECT_EQ(splitAt("a\tb\t", '\t'), (Pieces{"a", "b", ""}));
    EXPECT_EQ(splitAt("", '\t'), (Pieces{""}));
    EXPECT_EQ(asciiLower("FR_ch.\xC3\x89"), "fr_ch.\xC3\x89");
    EXPECT_TRUE(equalsIgnoringAsciiCase("HKLM\\Software", "hklm\\SOFTWARE"));
    EXPECT_FALSE(equalsIgnoringAsciiCase("a", "ab"));
}

} // namespace
} // namespace telmorax
