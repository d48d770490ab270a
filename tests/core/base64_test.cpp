/*
 * Checks the Base64 decoder against one table of texts it accepts and one of texts it refuses with
 * a ValueError, then ties the encoder to it by a round trip. The tables together mark how lenient
 * decoding is: padding may be missing, and spacing is allowed around groups of four characters but
 * not within one.
 */
#include "core/base64.h"
#include "core/errors.h"

#include <gtest/gtest.h>

namespace telmorax {
namespace {

struct DecodeCase {
    std::string_view text;
    std::string_view bytes;
};

TEST(Base64, DecodesBothAlphabetsPartialGroupsAndSpacingBetweenGroups) {
    // Leftover bits that do not fill a byte are dropped: "TWE" holds 18 bits and gives two bytes,
    // while a single "T" holds six and gives none.
    const DecodeCase cases[] = {
        {"", ""},
        {"TWFu", "Man"},
        {"TWE=", "Ma"},
        {"TWE", "Ma"},
        {"TQ==", "M"},
        {"TQ", "M"},
        {"T", ""},
        {"TWFuT", "Man"},
        {"TWFu\nTWFu", "ManMan"},
        {"TWFu \r\n TWE=\n\n", "ManMa"},
        {"\n\n TWFu", "Man"},
        {"==", ""},
        {" \r\n=\n", ""},
        {"+/+/", "\xFB\xFF\xBF"},
        {"-_-_", "\xFB\xFF\xBF"},
        {"TWFu====\n", "Man"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decodeBase64(c.text), c.bytes) << "text: " << c.text;
    }
}

struct BadCase {
    std::string_view text;
    std::string_view message;
};

TEST(Base64, AnyOtherCharacterIsNamedWithItsCodeAndPosition) {
    // The position counts bytes from zero. The two-byte character in the last case is therefore
    // reported by its first byte alone, 0xC3 or 195.
    const BadCase cases[] = {
        {"TW Fu", "Invalid base64 format character ` ` (ord 32) at location 2."},
        {"TWFu!", "Invalid base64 format character `!` (ord 33) at location 4."},
        {"TW=u", "Invalid base64 format character `=` (ord 61) at location 2."},
        {"\tTWFu", "Invalid base64 format character `\t` (ord 9) at location 0."},
        {"TWFu\t", "Invalid base64 format character `\t` (ord 9) at location 4."},
        {"TWFu.TWFu", "Invalid base64 format character `.` (ord 46) at location 4."},
        {"\xC3\xBC", "Invalid base64 format character `\xC3` (ord 195) at location 0."},
    };
    for (const auto& c : cases) {
        try {
            decodeBase64(c.text);
            // Without this line a text that decodes without an error would pass unnoticed.
            ADD_FAILURE() << "decoded: " << c.text;
        } catch (const ValueError& error) {
            EXPECT_EQ(error.message(), c.message);
        }
    }
}

TEST(Base64, EncodingRoundTrips) {
    std::string bytes;
    for (int length = 0; length < 12; ++length) {
        EXPECT_EQ(decodeBase64(encodeBase64(bytes)), bytes);
        // Lengths 0 to 11 meet each remainder modulo 3 four times. The cast wraps below zero: at
        // length 7 the value is -12, stored as 0xF4.
        bytes += static_cast<char>(0xF7 - 37 * length);
    }
    // The decoder also takes unpadded text, so the round trip alone would not show missing
    // padding.
    EXPECT_EQ(encodeBase64("Ma"), "TWE=");
    EXPECT_EQ(encodeBase64("M"), "TQ==");
}

} // namespace
} // namespace telmorax
