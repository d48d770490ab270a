#include "core/text.h"

#include "core/errors.h"

#include <algorithm>
#include <limits>

namespace telmorax {
namespace {

// Fits one UTF-16 unit, so narrowing it to char16_t loses nothing; in UTF-8 it takes three bytes,
// EF BF BD.
constexpr char32_t replacementCharacter = 0xFFFD;

// Expects a code point up to 0x10FFFF that is no surrogate; the caller has checked this. The lead
// byte tells the length and each further byte carries six bits: U+20AC becomes E2 82 AC.
void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

void appendUtf16(std::u16string& out, char32_t cp) {
    if (cp < 0x10000) {
        out += static_cast<char16_t>(cp);
    } else {
        // The remaining 20 bits are shared between the two units: U+1F600 leaves 0xF600, whose
        // upper ten bits give D83D and lower ten DE00.
        cp -= 0x10000;
        out += static_cast<char16_t>(0xD800 + (cp >> 10));
        out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    }
}

bool isHighSurrogate(char16_t u) {
    return u >= 0xD800 && u <= 0xDBFF;
}
bool isLowSurrogate(char16_t u) {
    return u >= 0xDC00 && u <= 0xDFFF;
}

// Returns the length of the well-formed UTF-8 sequence at the start of text (1 to 4) and its code
// point, or 0 when the first byte begins none.
std::size_t utf8Sequence(std::string_view text, char32_t& cp) {
    const auto lead = static_cast<unsigned char>(text[0]);
    std::size_t length = 0;
    char32_t minimum = 0;
    if (lead < 0x80) {
        cp = lead;
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, cp = lead & 0x1F, minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, cp = lead & 0x0F, minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, cp = lead & 0x07, minimum = 0x10000;
    } else {
        return 0;
    }
    if (text.size() < length) {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[i]);
        if ((next & 0xC0) != 0x80) {
            return 0;
        }
        cp = (cp << 6) | (next & 0x3F);
    }
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        return 0;
    }
    return length;
}

bool isShownAsEscape(char32_t cp) {
    return (cp < 0x20 && cp != '\t') || (cp >= 0x7F && cp <= 0x9F);
}

void appendEscape(std::string& out, unsigned char byte) {
    constexpr const char* digits = "0123456789abcdef";
    out += "\\x";
    out += digits[byte >> 4];
    out += digits[byte & 0x0F];
}

// Returns true when text needs no escape and fits bound as it is (a byte counts one: the bound
// in characters holds then too).
bool shownAsItIs(std::string_view text, std::size_t bound) {
    if (text.size() > bound) {
        return false;
    }
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x7F || (byte < 0x20 && c != '\t')) {
            return false;
        }
    }
    return true;
}

constexpr std::string_view ellipsis = "\xE2\x80\xA6";

} // namespace

std::string shownText(std::string_view text, std::size_t bound) {
    if (shownAsItIs(text, bound)) {
        return std::string(text);
    }
    std::string out;
    out.reserve(std::min(text.size(), bound) + ellipsis.size());
    std::size_t shown = 0; // characters so far
    std::size_t i = 0;
    while (i < text.size()) {
        char32_t cp = 0;
        std::size_t length = utf8Sequence(text.substr(i), cp);
        const bool escaped = length == 0 || isShownAsEscape(cp);
        if (length == 0) {
            length = 1; // one byte that begins no character, shown alone
        }
        const std::size_t width = escaped ? 4 * length : 1;
        if (shown + width > bound) {
            out += ellipsis;
            return out;
        }
        if (escaped) {
            for (std::size_t k = 0; k < length; ++k) {
                appendEscape(out, static_cast<unsigned char>(text[i + k]));
            }
        } else {
            out.append(text.substr(i, length));
        }
        shown += width;
        i += length;
    }
    return out;
}

std::string sinkText(std::string_view text) {
    std::string out;
    for (;;) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (end != std::string_view::npos && !line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        out += shownText(line, maxSinkLineChars);
        if (end == std::string_view::npos) {
            return out;
        }
        out += '\n';
        text.remove_prefix(end + 1);
    }
}

std::string utf16ToUtf8(std::u16string_view units) {
    std::string out;
    out.reserve(units.size());
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char16_t u = units[i];
        // The bound is tested before the next unit is read, so a high surrogate at the very end
        // counts as unpaired. An unpaired one uses up only itself, and the unit after it is
        // examined on its own.
        if (isHighSurrogate(u) && i + 1 < units.size() && isLowSurrogate(units[i + 1])) {
            // Reverses the split of appendUtf16: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
            // 0x1F600.
            const char32_t cp = 0x10000 + ((char32_t(u) - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            appendUtf8(out, cp);
            ++i;
        } else if (isHighSurrogate(u) || isLowSurrogate(u)) {
            appendUtf8(out, replacementCharacter);
        } else {
            appendUtf8(out, u);
        }
    }
    return out;
}

std::u16string utf8ToUtf16(std::string_view text) {
    std::u16string out;
    // Enough for any input, since no sequence yields more units than it has bytes: four bytes give
    // two units, an ill-formed run at least one byte for its single unit.
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // Stays 0 for a byte that cannot start a sequence: a stray continuation byte, C0 and C1
        // (overlong forms only) and F5 upwards (beyond 0x10FFFF).
        int length = 0;
        char32_t cp = 0;
        // The smallest code point that needs this length. It exposes overlong forms: E0 80 80
        // decodes to 0, below 0x800.
        char32_t minimum = 0;
        if (lead < 0x80) {
            out += static_cast<char16_t>(lead);
            ++i;
            continue;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2, cp = lead & 0x1F, minimum = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3, cp = lead & 0x0F, minimum = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4, cp = lead & 0x07, minimum = 0x10000;
        }
        // Counts the lead byte too, so even a refused sequence moves i forward and the loop ends.
        int taken = 1;
        while (length > 0 && taken < length && i + taken < text.size() &&
               (static_cast<unsigned char>(text[i + taken]) & 0xC0) == 0x80) {
            cp = (cp << 6) | (static_cast<unsigned char>(text[i + taken]) & 0x3F);
            ++taken;
        }
        // The lead and the continuation bytes taken with it become one replacement character; the
        // byte that broke the sequence is read afresh. E2 82 41 gives U+FFFD and then "A".
        if (length == 0 || taken < length || cp < minimum || cp > 0x10FFFF ||
            (cp >= 0xD800 && cp <= 0xDFFF)) {
            out += static_cast<char16_t>(replacementCharacter);
            i += taken;
            continue;
        }
        appendUtf16(out, cp);
        i += taken;
    }
    return out;
}

std::u16string utf16FromLittleEndian(std::string_view bytes) {
    std::u16string units;
    units.reserve(bytes.size() / 2);
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        // Through unsigned char, because a negative char would spread its sign bits over the other
        // half of the unit.
        const auto low = static_cast<unsigned char>(bytes[i]);
        const auto high = static_cast<unsigned char>(bytes[i + 1]);
        units += static_cast<char16_t>(low | (high << 8));
    }
    return units;
}

std::u16string_view untilNul(std::u16string_view units) {
    const auto nul = units.find(u'\0');
    return nul == std::u16string_view::npos ? units : units.substr(0, nul);
}

std::string_view strip(std::string_view text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    // Text of nothing but white space ends with begin equal to end, so the second loop does not
    // run and the result is empty.
    while (begin < end && isStripSpace(text[begin])) {
        ++begin;
    }
    while (end > begin && isStripSpace(text[end - 1])) {
        --end;
    }
    return text.substr(begin, end - begin);
}

std::vector<std::string_view> splitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            lines.push_back(text.substr(start, i - start));
            // CR LF is passed in one step, or its LF would add an empty line. "a\r\n\nb" gives
            // "a", "" and "b".
            i += (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
            start = i;
        } else {
            ++i;
        }
    }
    if (start < text.size()) {
        lines.push_back(text.substr(start));
    }
    return lines;
}

// Empty pieces are kept, so "a;;b" gives three and an empty text gives one empty piece.
std::vector<std::string_view> splitAt(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (;;) {
        const auto at = text.find(separator, start);
        if (at == std::string_view::npos) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, at - start));
        start = at + 1;
    }
}

std::string asciiLower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    // Folding never changes the length, so unequal sizes settle the answer without making the two
    // copies.
    return a.size() == b.size() && asciiLower(a) == asciiLower(b);
}

int hexDigitValue(char c) noexcept {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

long long parseDecimal(std::string_view text) {
    std::size_t i = 0;
    const bool negative = !text.empty() && text[0] == '-';
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
        i = 1;
    }
    if (i == text.size()) {
        throw ValueError("invalid integer: " + shownText(text));
    }
    unsigned long long value = 0;
    const unsigned long long limit =
        static_cast<unsigned long long>(std::numeric_limits<long long>::max()) + (negative ? 1 : 0);
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9' || value > (limit - static_cast<unsigned>(c - '0')) / 10) {
            throw ValueError("invalid integer: " + shownText(text));
        }
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (negative) {
        return value == limit ? std::numeric_limits<long long>::min()
                              : -static_cast<long long>(value);
    }
    return static_cast<long long>(value);
}

} // namespace telmorax
