#include "publish/publish.h"

#include "core/errors.h"
#include "core/standard_streams.h"
#include "platform/filesystem.h"
#include "platform/openssl_handles.h"
#include "veri/base64.h"
#include "veri/digest_text.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace telmorax::publish {
namespace {

// Owns an EVP_PKEY (EVP_PKEY_free).
class KeyHandle {
public:
    explicit KeyHandle(EVP_PKEY* key) noexcept : key_(key) {}
    ~KeyHandle() { EVP_PKEY_free(key_); }
    KeyHandle(const KeyHandle&) = delete;
    KeyHandle& operator=(const KeyHandle&) = delete;
    [[nodiscard]] EVP_PKEY* get() const noexcept { return key_; }

private:
    EVP_PKEY* key_;
};

std::string memoryText(BIO* bio) {
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    return std::string(data, static_cast<std::size_t>(length));
}

// Writes a new file with the given permissions; an existing file is an error.
void writeNewFile(const std::string& path, const std::string& text, mode_t mode) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) {
        throw IOError("cannot create: " + path + " (" + std::strerror(errno) + ")");
    }
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            ::close(fd);
            throw IOError("cannot write: " + path);
        }
        written += static_cast<std::size_t>(n);
    }
    if (::fchmod(fd, mode) != 0 || ::close(fd) != 0) {
        throw IOError("cannot write: " + path);
    }
}

std::string usage() {
    return "usage: telmorax-publish keygen --out DIR\n"
           "       telmorax-publish sign --key PRIVATE.pem FILE\n"
           "\n"
           "keygen  make a 2048-bit RSA key pair in DIR: private.pem (owner-only) and public.pem\n"
           "        (the public key a release build is given with TELMORAX_PUBLIC_KEY_FILE)\n"
           "sign    print the Base64 signature of FILE's digest text for the signature list\n";
}

} // namespace

void makeKeyPair(const std::string& directory) {
    const std::string privatePath = directory + "/private.pem";
    const std::string publicPath = directory + "/public.pem";
    for (const std::string& path : {privatePath, publicPath}) {
        struct stat info {};
        if (::stat(path.c_str(), &info) == 0) {
            throw IOError("will not overwrite: " + path);
        }
    }
    const KeyHandle key(EVP_RSA_gen(2048));
    if (key.get() == nullptr) {
        throw ValueError("the key pair could not be made");
    }
    platform::BioHandle privateText(BIO_new(BIO_s_mem()));
    platform::BioHandle publicText(BIO_new(BIO_s_mem()));
    if (PEM_write_bio_PrivateKey(privateText.get(), key.get(), nullptr, nullptr, 0, nullptr,
                                 nullptr) != 1 ||
        PEM_write_bio_PUBKEY(publicText.get(), key.get()) != 1) {
        throw ValueError("the key pair could not be written");
    }
    writeNewFile(privatePath, memoryText(privateText.get()), 0600);
    writeNewFile(publicPath, memoryText(publicText.get()), 0644);
}

std::string signContent(const std::string& privateKeyFile, const std::string& content) {
    const std::string pem = platform::readWholeFile(privateKeyFile);
    platform::BioHandle bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    const platform::RsaHandle key(PEM_read_bio_RSAPrivateKey(bio.get(), nullptr, nullptr, nullptr));
    if (key.get() == nullptr) {
        throw ValueError("no RSA private key in " + privateKeyFile);
    }
    const std::string digest = veri::digestText(content);
    std::string signature(static_cast<std::size_t>(RSA_size(key.get())), '\0');
    const int length = RSA_private_encrypt(
        static_cast<int>(digest.size()), reinterpret_cast<const unsigned char*>(digest.data()),
        reinterpret_cast<unsigned char*>(signature.data()), key.get(), RSA_PKCS1_PADDING);
    if (length <= 0) {
        throw ValueError("signing failed with the key in " + privateKeyFile);
    }
    signature.resize(static_cast<std::size_t>(length));
    return veri::encodeBase64(signature);
}

int runPublish(const std::vector<std::string>& arguments) {
    if (arguments.size() == 1 && (arguments[0] == "--help" || arguments[0] == "-h")) {
        writeStandardOutput(usage());
        return 0;
    }
    const bool keygen =
        arguments.size() == 3 && arguments[0] == "keygen" && arguments[1] == "--out";
    const bool sign = arguments.size() == 4 && arguments[0] == "sign" && arguments[1] == "--key";
    if (!keygen && !sign) {
        writeStandardError(usage());
        return 2;
    }
    try {
        if (keygen) {
            makeKeyPair(arguments[2]);
            writeStandardOutput("wrote " + arguments[2] + "/private.pem and " + arguments[2] +
                                "/public.pem\n");
        } else {
            writeStandardOutput(signContent(arguments[2], platform::readWholeFile(arguments[3])) +
                                "\n");
        }
        return 0;
    } catch (const Error& error) {
        writeStandardError("telmorax-publish: " + error.message() + "\n");
        return 1;
    }
}

} // namespace telmorax::publish
