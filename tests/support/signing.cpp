#include "signing.h"

#include "core/base64.h"
#include "platform/openssl_handles.h"

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace telmorax::testing {
namespace {

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path);
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Returns the signing function of libcrypto, found by name as the program finds its optional
// functions, so that the same code serves the native and the Windows test program.
template <typename Function> Function required(const char* name) {
    // A null result becomes an exception here, so callers can call the returned function at once
    // without a check of their own.
    const auto function = platform::optionalOpenSslFunction<Function>(name);
    if (function == nullptr) {
        throw std::runtime_error(std::string("libcrypto lacks ") + name);
    }
    return function;
}

std::string privateOperation(const std::string& privateKeyPath, std::string_view input,
                             int padding) {
    using ReadKey = RSA* (*)(BIO*, RSA**, pem_password_cb*, void*);
    using Encrypt = int (*)(int, const unsigned char*, unsigned char*, RSA*, int);
    const auto& ssl = platform::openSsl();
    const std::string pem = readText(privateKeyPath);
    platform::BioHandle bio(ssl.BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    const platform::RsaHandle key(
        required<ReadKey>("PEM_read_bio_RSAPrivateKey")(bio.get(), nullptr, nullptr, nullptr));
    if (key.get() == nullptr) {
        throw std::runtime_error("cannot read the private key " + privateKeyPath);
    }
    std::vector<unsigned char> out(static_cast<std::size_t>(ssl.RSA_size(key.get())));
    const int length = required<Encrypt>("RSA_private_encrypt")(
        static_cast<int>(input.size()), reinterpret_cast<const unsigned char*>(input.data()),
        out.data(), key.get(), padding);
    if (length <= 0) {
        throw std::runtime_error("the private key operation failed");
    }
    return encodeBase64(std::string_view(reinterpret_cast<const char*>(out.data()),
                                         static_cast<std::size_t>(length)));
}

} // namespace

std::string buildPrivateKeyPath() {
    return TELMORAX_TEST_KEY_DIR "/build-private.pem";
}
std::string buildPublicKeyText() {
    return readText(TELMORAX_TEST_KEY_DIR "/build-public.pem");
}
std::string otherPrivateKeyPath() {
    return TELMORAX_TEST_KEY_DIR "/other-private.pem";
}
std::string otherPublicKeyText() {
    return readText(TELMORAX_TEST_KEY_DIR "/other-public.pem");
}

std::string testKeyPath(std::string_view fileName) {
    return TELMORAX_TEST_KEY_DIR "/" + std::string(fileName);
}

std::string signMessage(const std::string& privateKeyPath, std::string_view message) {
    return privateOperation(privateKeyPath, message, RSA_PKCS1_PADDING);
}

// Without padding the block must be exactly as long as the key's modulus; any other length makes
// the operation fail and this function throw.
std::string signWithoutPadding(const std::string& privateKeyPath, std::string_view block) {
    return privateOperation(privateKeyPath, block, RSA_NO_PADDING);
}

} // namespace telmorax::testing
