#pragma once

// Text helpers and the UTF-16/UTF-8 conversion of the core; the shown form of text from outside
// (shownText) and the last guard of every sink (sinkText).

#include <string>
#include <string_view>
#include <vector>

namespace telmorax {

// Returns the UTF-8 form of UTF-16 code units; unpaired surrogates become U+FFFD.
std::string utf16ToUtf8(std::u16string_view units);

// Returns the UTF-16 form of UTF-8 text; ill-formed sequences become U+FFFD.
std::u16string utf8ToUtf16(std::string_view text);

// Returns the UTF-16 code units of little-endian bytes; a last odd byte is ignored.
std::u16string utf16FromLittleEndian(std::string_view bytes);

// Returns the UTF-16 code units up to, not including, the first NUL unit (all when none).
std::u16string_view untilNul(std::u16string_view units);

// Returns true for blank, TAB, LF, VT, FF and CR: the white space that the readers strip.
constexpr bool isStripSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Returns text without leading and trailing white space (isStripSpace).
std::string_view strip(std::string_view text);

// Returns the lines of text split at CR LF, LF or a lone CR, without the breaks; a text that
// ends in a break has no empty last line, an empty text has no lines.
std::vector<std::string_view> splitLines(std::string_view text);

// Returns the pieces of text between the separator characters (n separators give n+1 pieces).
std::vector<std::string_view> splitAt(std::string_view text, char separator);

// Returns text with the ASCII capitals A to Z turned into lower case; other bytes unchanged.
std::string asciiLower(std::string_view text);

// Returns true when both texts are equal after folding the ASCII capitals.
bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b);

// The bound of one text from outside (a server's status line or header value, a proxy's answer,
// a name of the signature list, a system's error text) where it enters a message: 1,000
// characters, then "…".
inline constexpr std::size_t maxShownChars = 1000;

// The bound of one line at a sink (the console, a log file, the failure box): 10,000 characters,
// then "…".
inline constexpr std::size_t maxSinkLineChars = 10'000;

// Returns text from outside as a message may show it: every control character (C0 but tab, DEL,
// and the C1 code points U+0080 to U+009F, whose two UTF-8 bytes are both escaped) and every byte
// that is not part of well-formed UTF-8 written as \xNN (lower-case hexadecimal); all else, the
// backslash too, as it is. Beyond bound characters (a code point counts one, an escape its four)
// the text is cut, never inside a character or an escape, and "…" follows.
std::string shownText(std::string_view text, std::size_t bound = maxShownChars);

// Returns text as a sink writes it: its line feeds (and CR LF, as a line feed) kept as the
// breaks between the program's own lines, each line as shownText shows it within
// maxSinkLineChars. Text that needs nothing comes back unchanged.
std::string sinkText(std::string_view text);

// Returns the value of a hexadecimal digit of either case, or -1 for any other character.
int hexDigitValue(char c) noexcept;

// Returns the value of decimal text (an optional sign and digits); raises ValueError
// "invalid integer: " + text (as shownText shows it) otherwise or when it does not fit 64 bits.
long long parseDecimal(std::string_view text);

} // namespace telmorax
