#include "signature/signature.h"

#include "core/progress_log.h"
#include "platform/openssl_handles.h"
#include "signature/base64.h"

#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace telmorax::veri {

namespace {

// The keys read so far, by their PEM text: a key is read once per process, not once per check
// (the reading cost about as much as the check itself). Only keys that could be read are kept.
class ReadKeys {
public:
    // Returns the key of pem, read at its first use; nullptr when it cannot be read.
    RSA* find(std::string_view pemText) {
        const std::lock_guard lock(mutex_);
        const auto known = keys_.find(pemText);
        if (known != keys_.end()) {
            return known->second.get();
        }
        const std::string pem(pemText); // NUL-terminated for the reader
        const auto& ssl = platform::openSsl();
        platform::BioHandle text(ssl.BIO_new_mem_buf(pem.c_str(), -1));
        platform::RsaHandle key(ssl.PEM_read_bio_RSA_PUBKEY(text.get(), nullptr, nullptr, nullptr));
        if (!key.valid()) {
            return nullptr;
        }
        return keys_.emplace(pem, std::move(key)).first->second.get();
    }

private:
    std::mutex mutex_;
    std::map<std::string, platform::RsaHandle, std::less<>> keys_;
};

ReadKeys& readKeys() {
    static ReadKeys keys;
    return keys;
}

} // namespace

bool verifySignature(std::string_view publicKeyPem, std::string_view expectedText,
                     std::string_view signatureText, LogSink& log) {
    const auto& ssl = platform::openSsl();
    logLine(log, "signatur " + std::string(signatureText));

    RSA* const key = readKeys().find(publicKeyPem);
    if (key == nullptr) {
        logLine(log, "ERROR: Could not load PUBLIC KEY!");
        logLine(log, ssl.ERR_error_string(ssl.ERR_get_error(), nullptr));
        return false;
    }
    const int size = ssl.RSA_size(key);
    std::vector<unsigned char> message(static_cast<std::size_t>(size), 0);

    const std::string signature = decodeBase64(signatureText);
    // A signature of no bytes never verifies, whatever the library makes of it.
    const int length =
        signature.empty() || signature.size() > message.size()
            ? -1
            : ssl.RSA_public_decrypt(static_cast<int>(signature.size()),
                                     reinterpret_cast<const unsigned char*>(signature.data()),
                                     message.data(), key, RSA_PKCS1_PADDING);
    if (length == -1) {
        logLine(log, "RSA signature verification failed!");
        return false;
    }
    return expectedText.size() <= message.size() &&
           std::memcmp(message.data(), expectedText.data(), expectedText.size()) == 0;
}

} // namespace telmorax::veri
