#include "signature/signature.h"

#include "core/base64.h"
#include "core/progress_log.h"
#include "platform/openssl_handles.h"
#include "signature/public_keys.h"

#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace telmorax::signature {

namespace {

// The key sets read so far, by their PEM text: a set is read once per process, not once per check
// (the reading cost about as much as the check itself). Only sets whose every key could be read
// are kept.
class ReadKeys {
public:
    using Keys = std::vector<platform::RsaHandle>;

    // Returns the keys of pemText (publicKeyTexts), read at its first use; nullptr when one of
    // them cannot be read.
    const Keys* find(std::string_view pemText) {
        const std::lock_guard lock(mutex_);
        const auto known = sets_.find(pemText);
        if (known != sets_.end()) {
            return &known->second;
        }
        const auto& ssl = platform::openSsl();
        Keys keys;
        for (const std::string_view keyText : publicKeyTexts(pemText)) {
            const std::string pem(keyText); // NUL-terminated for the reader
            platform::BioHandle text(ssl.BIO_new_mem_buf(pem.c_str(), -1));
            platform::RsaHandle key(
                ssl.PEM_read_bio_RSA_PUBKEY(text.get(), nullptr, nullptr, nullptr));
            if (!key.valid()) {
                return nullptr;
            }
            keys.push_back(std::move(key));
        }
        return &sets_.emplace(std::string(pemText), std::move(keys)).first->second;
    }

private:
    std::mutex mutex_;
    std::map<std::string, Keys, std::less<>> sets_;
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

    const ReadKeys::Keys* const keys = readKeys().find(publicKeyPem);
    if (keys == nullptr) {
        logLine(log, "ERROR: Could not load PUBLIC KEY!");
        logLine(log, ssl.ERR_error_string(ssl.ERR_get_error(), nullptr));
        return false;
    }
    const std::string signature = decodeBase64(signatureText);
    // The lines of a signature that verifies under none of the keys are those of the one key
    // that recovers a message from it (its signer's, over other bytes), else the failure line.
    bool recovered = false;
    bool refused = false; // a key before refused it, leaving its errors in OpenSSL's queue
    for (const platform::RsaHandle& key : *keys) {
        const int size = ssl.RSA_size(key.get());
        std::vector<unsigned char> message(static_cast<std::size_t>(size), 0);
        // A signature of no bytes never verifies, whatever the library makes of it.
        const int length =
            signature.empty() || signature.size() > message.size()
                ? -1
                : ssl.RSA_public_decrypt(static_cast<int>(signature.size()),
                                         reinterpret_cast<const unsigned char*>(signature.data()),
                                         message.data(), key.get(), RSA_PKCS1_PADDING);
        if (length == -1) {
            refused = true;
            continue;
        }
        recovered = true;
        if (expectedText.size() <= message.size() &&
            std::memcmp(message.data(), expectedText.data(), expectedText.size()) == 0) {
            if (refused) {
                ssl.ERR_clear_error(); // the signature verified: no failure to report
            }
            return true;
        }
    }
    if (!recovered) {
        logLine(log, "RSA signature verification failed!");
    }
    return false;
}

} // namespace telmorax::signature
