// The signature check and Base64: the input is the expected text (at most 300 bytes), a 0 byte
// and the signature text.

#include "core/base64.h"
#include "core/errors.h"
#include "fuzz_support.h"
#include "settings/settings.h"
#include "signature/signature.h"

#include <algorithm>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    telmorax::fuzz::startUp();
    const std::string_view input = telmorax::fuzz::asText(data, size);
    const std::size_t zero = input.find('\0');
    if (zero == std::string_view::npos || zero > 300) {
        return 0;
    }
    const std::string_view expected = input.substr(0, zero);
    const std::string_view signature = input.substr(zero + 1);

    try {
        (void)telmorax::signature::verifySignature(telmorax::settings::builtInPublicKey(), expected,
                                                   signature, telmorax::fuzz::droppedLines());
    } catch (const telmorax::Error&) {
    }
    try {
        (void)telmorax::decodeBase64(signature);
    } catch (const telmorax::Error&) {
    }

    // Encoding and decoding again gives the bytes back.
    const std::string encoded = telmorax::encodeBase64(signature);
    if (telmorax::decodeBase64(encoded) != signature) {
        __builtin_trap();
    }
    return 0;
}
