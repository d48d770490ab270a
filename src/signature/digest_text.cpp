/*
 * Turns digest bytes into hexadecimal text, two characters per byte, and hashes the content first
 * when it is given content instead of a digest.
 */
#include "signature/digest_text.h"

#include "signature/keccak256.h"

namespace telmorax::signature {

std::string digestText(const std::array<std::uint8_t, 32>& digest) {
    constexpr char hexDigits[] = "0123456789ABCDEF";
    std::string text(2 * digest.size(), '0');
    for (std::size_t i = 0; i < digest.size(); ++i) {
        // The byte 0xA7 gives 'A', then '7'.
        text[2 * i] = hexDigits[digest[i] >> 4];
        text[2 * i + 1] = hexDigits[digest[i] & 0x0F];
    }
    return text;
}

std::string digestText(std::string_view content) {
    return digestText(keccak256(content));
}

} // namespace telmorax::signature
