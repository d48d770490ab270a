/*
 * Splits a PEM text at its begin markers and turns RSA public keys into hexadecimal SHA-256
 * digests. publicKeyFingerprints joins the two steps: it cuts the text, then has OpenSSL parse,
 * re-encode as DER and hash one piece after another. The pieces are views into the caller's text,
 * which must outlive them.
 */
#include "signature/public_keys.h"

#include "core/errors.h"
#include "platform/openssl_handles.h"

#include <array>

namespace telmorax::signature {

std::vector<std::string_view> publicKeyTexts(std::string_view pemText) {
    std::vector<std::size_t> starts;
    for (std::size_t at = pemText.find(publicKeyBegin); at != std::string_view::npos;
         at = pemText.find(publicKeyBegin, at + publicKeyBegin.size())) {
        starts.push_back(at);
    }
    if (starts.size() < 2) {
        return {pemText};
    }
    // What stands before the first marker stays with the first key: markers at 10 and 500 in a
    // text of 900 bytes give the pieces 0 to 500 and 500 to 900.
    starts.front() = 0;
    std::vector<std::string_view> keys;
    for (std::size_t i = 0; i < starts.size(); ++i) {
        const std::size_t end = i + 1 < starts.size() ? starts[i + 1] : pemText.size();
        keys.push_back(pemText.substr(starts[i], end - starts[i]));
    }
    return keys;
}

std::string publicKeyFingerprint(std::string_view publicKeyPem) {
    const auto& ssl = platform::openSsl();
    const std::string pem(publicKeyPem); // NUL-terminated for the reader
    const platform::BioHandle text(ssl.BIO_new_mem_buf(pem.c_str(), -1));
    const platform::RsaHandle key(ssl.PEM_read_bio_RSA_PUBKEY(text.get(), nullptr, nullptr, nullptr));
    // With a null target this call only measures; the second one writes and moves end past the
    // last byte, so the hash below starts from der.data() instead.
    const int length = key.valid() ? ssl.i2d_RSA_PUBKEY(key.get(), nullptr) : -1;
    std::vector<unsigned char> der(length > 0 ? static_cast<std::size_t>(length) : 0);
    unsigned char* end = der.data();
    if (length <= 0 || ssl.i2d_RSA_PUBKEY(key.get(), &end) != length) {
        // Empties OpenSSL's error queue, so that a later reader of it does not report this failure
        // as its own.
        ssl.ERR_clear_error();
        throw ValueError("no RSA public key");
    }
    std::array<unsigned char, 32> digest{};
    ssl.SHA256(der.data(), der.size(), digest.data());
    constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    for (const unsigned char byte : digest) {
        hex += digits[byte >> 4];
        hex += digits[byte & 0x0F];
    }
    return hex;
}

std::vector<std::string> publicKeyFingerprints(std::string_view pemText) {
    const std::vector<std::string_view> keys = publicKeyTexts(pemText);
    std::vector<std::string> fingerprints;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        try {
            fingerprints.push_back(publicKeyFingerprint(keys[i]));
        } catch (const ValueError&) {
            throw ValueError(keys.size() == 1 ? std::string("no RSA public key")
                                              : "key " + std::to_string(i + 1) + " of " +
                                                    std::to_string(keys.size()) +
                                                    " is no RSA public key");
        }
    }
    return fingerprints;
}

} // namespace telmorax::signature
