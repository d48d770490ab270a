/*
 * Converts between bytes and Base64 text. Decoding looks each character up in a table built at
 * compile time and gathers six bits from each into groups of four, which give three bytes; a
 * shorter last group gives fewer. Encoding goes the other way, three bytes at a time, and pads the
 * last group.
 */
#include "core/base64.h"

#include "core/errors.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace telmorax {
namespace {

constexpr int invalid = -1;

constexpr std::array<int, 256> decodingTable() {
    std::array<int, 256> table{};
    table.fill(invalid);
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i) {
        table[static_cast<unsigned char>(alphabet[i])] = i;
    }
    // The URL-safe characters get the values of + and /, so one text may mix both alphabets.
    table['-'] = 62;
    table['_'] = 63;
    return table;
}

constexpr std::array<int, 256> values = decodingTable();

bool isGroupSpace(char c) {
    return c == '\n' || c == '\r' || c == ' ';
}

[[noreturn]] void invalidCharacter(char c, std::size_t position) {
    const auto code = static_cast<unsigned char>(c);
    throw ValueError(std::string("Invalid base64 format character `") + c + "` (ord " +
                     std::to_string(code) + ") at location " + std::to_string(position) + ".");
}

} // namespace

std::string decodeBase64(std::string_view text) {
    std::size_t end = text.size();
    // Takes padding and white space off in any mix; an = further in stays and is refused by the
    // table.
    while (end > 0 && (isGroupSpace(text[end - 1]) || text[end - 1] == '=')) {
        --end;
    }
    std::string bytes;
    bytes.reserve(end / 4 * 3 + 2);
    std::size_t i = 0;
    while (i < end) {
        // Only the start of a group is checked: "QUJD\nRA" decodes, while "QU\nJD" raises the
        // error at location 2.
        if (isGroupSpace(text[i])) {
            ++i;
            continue;
        }
        // One group: up to four characters from here.
        std::uint32_t bits = 0;
        int count = 0;
        while (count < 4 && i < end) {
            const int value = values[static_cast<unsigned char>(text[i])];
            if (value == invalid) {
                invalidCharacter(text[i], i);
            }
            bits = (bits << 6) | static_cast<std::uint32_t>(value);
            ++count;
            ++i;
        }
        if (count == 4) {
            bytes += static_cast<char>((bits >> 16) & 0xFF);
            bytes += static_cast<char>((bits >> 8) & 0xFF);
            bytes += static_cast<char>(bits & 0xFF);
        } else if (count == 3) {
            // Three characters hold 18 bits: the upper 16 make two bytes, the lowest 2 are
            // dropped. Two characters hold 12, of which the lowest 4 are dropped.
            bytes += static_cast<char>((bits >> 10) & 0xFF);
            bytes += static_cast<char>((bits >> 2) & 0xFF);
        } else if (count == 2) {
            bytes += static_cast<char>((bits >> 4) & 0xFF);
        }
    }
    return bytes;
}

std::string encodeBase64(std::string_view bytes) {
    static constexpr char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
        std::uint32_t bits = 0;
        for (std::size_t k = 0; k < 3; ++k) {
            bits = (bits << 8) | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
        }
        for (std::size_t k = 0; k < 4; ++k) {
            // n bytes fill n + 1 characters, the rest is padding: the single byte "A" gives
            // "QQ==".
            text += k <= n ? alphabet[(bits >> (18 - 6 * k)) & 0x3F] : '=';
        }
    }
    return text;
}

} // namespace telmorax
