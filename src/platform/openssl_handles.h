#pragma once

// RAII owners of the OpenSSL objects, released through the bound function table.

#include "platform/openssl.h"

namespace telmorax::platform {

// Owns a BIO (BIO_free).
class BioHandle {
public:
    explicit BioHandle(BIO* bio) noexcept : bio_(bio) {}
    ~BioHandle() { reset(); }
    BioHandle(const BioHandle&) = delete;
    BioHandle& operator=(const BioHandle&) = delete;

    // Returns the BIO (nullptr when none is held).
    [[nodiscard]] BIO* get() const noexcept { return bio_; }
    // Gives up ownership and returns the BIO (nullptr when none was held).
    [[nodiscard]] BIO* release() noexcept {
        BIO* bio = bio_;
        bio_ = nullptr;
        return bio;
    }
    // Frees the BIO now.
    void reset() noexcept {
        if (bio_ != nullptr) {
            openSsl().BIO_free(bio_);
            bio_ = nullptr;
        }
    }

private:
    BIO* bio_;
};

// Owns an RSA key (RSA_free).
class RsaHandle {
public:
    explicit RsaHandle(RSA* rsa) noexcept : rsa_(rsa) {}
    ~RsaHandle() {
        if (rsa_ != nullptr) {
            openSsl().RSA_free(rsa_);
        }
    }
    RsaHandle(const RsaHandle&) = delete;
    RsaHandle& operator=(const RsaHandle&) = delete;

    // Returns the key (nullptr when none is held).
    [[nodiscard]] RSA* get() const noexcept { return rsa_; }

private:
    RSA* rsa_;
};

// Owns an SSL object (SSL_free, which also frees the BIOs that SSL_set_bio handed to it).
class SslHandle {
public:
    explicit SslHandle(SSL* ssl) noexcept : ssl_(ssl) {}
    ~SslHandle() {
        if (ssl_ != nullptr) {
            openSsl().SSL_free(ssl_);
        }
    }
    SslHandle(const SslHandle&) = delete;
    SslHandle& operator=(const SslHandle&) = delete;

    // Returns the SSL object (nullptr when none is held).
    [[nodiscard]] SSL* get() const noexcept { return ssl_; }

private:
    SSL* ssl_;
};

} // namespace telmorax::platform
