/*
 * Hashes content in one call and spells each digest byte as two hexadecimal digits.
 */
#include "veri/digest_text.h"

#include "veri/keccak256.h"

namespace telmorax::veri {

std::string digestText(std::string_view content) {
    constexpr char hexDigits[] = "0123456789ABCDEF";
    const auto digest = keccak256(content);
    std::string text(2 * digest.size(), '0');
    for (std::size_t i = 0; i < digest.size(); ++i) {
        // Byte 0xA7 gives 'A' here and '7' below.
        text[2 * i] = hexDigits[digest[i] >> 4];
        text[2 * i + 1] = hexDigits[digest[i] & 0x0F];
    }
    return text;
}

} // namespace telmorax::veri
