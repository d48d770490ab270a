/*
 * Checks an RSA signature by recovering the signed message with the public key and comparing its
 * beginning with the expected text. verifySignature supplies the built-in key and leaves the work
 * to verifySignatureWithKey. A key that doesn't load or a failed recovery is logged and gives
 * false.
 */
#include "veri/signature.h"

#include "core/progress_log.h"
#include "platform/openssl_handles.h"
#include "platform/settings.h"
#include "veri/base64.h"

#include <cstring>
#include <vector>

namespace telmorax::veri {

bool verifySignatureWithKey(const char* publicKeyPem, std::string_view expectedText,
                            std::string_view signatureText) {
    const auto& ssl = platform::openSsl();
    logLine("signatur " + std::string(signatureText));

    // The length -1 makes OpenSSL read up to the terminating zero. The buffer isn't copied, so the
    // key text must stay alive until the key is parsed.
    platform::BioHandle keyText(ssl.BIO_new_mem_buf(publicKeyPem, -1));
    const platform::RsaHandle key(
        ssl.PEM_read_bio_RSA_PUBKEY(keyText.get(), nullptr, nullptr, nullptr));
    if (key.get() == nullptr) {
        logLine("ERROR: Could not load PUBLIC KEY!");
        logLine(ssl.ERR_error_string(ssl.ERR_get_error(), nullptr));
        return false;
    }
    keyText.reset();
    const int size = ssl.RSA_size(key.get());
    std::vector<unsigned char> message(static_cast<std::size_t>(size), 0);

    const std::string signature = decodeBase64(signatureText);
    // A signature of no bytes never verifies, whatever the library makes of it.
    const int length =
        signature.empty() || signature.size() > message.size()
            ? -1
            : ssl.RSA_public_decrypt(static_cast<int>(signature.size()),
                                     reinterpret_cast<const unsigned char*>(signature.data()),
                                     message.data(), key.get(), RSA_PKCS1_PADDING);
    if (length == -1) {
        logLine("RSA signature verification failed!");
        return false;
    }
    return expectedText.size() <= message.size() &&
           std::memcmp(message.data(), expectedText.data(), expectedText.size()) == 0;
}

bool verifySignature(std::string_view expectedText, std::string_view signatureText) {
    return verifySignatureWithKey(platform::builtInPublicKey(), expectedText, signatureText);
}

} // namespace telmorax::veri
