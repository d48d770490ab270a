#pragma once

// The owners of the OpenSSL objects, released through the bound function table.

#include "core/scoped_handle.h"
#include "platform/openssl.h"

namespace telmorax::platform {

namespace handle_release {
inline void bio(BIO* bio) noexcept {
    openSsl().BIO_free(bio);
}
inline void rsa(RSA* rsa) noexcept {
    openSsl().RSA_free(rsa);
}
inline void ssl(SSL* ssl) noexcept {
    openSsl().SSL_free(ssl);
}
inline void x509(X509* certificate) noexcept {
    openSsl().X509_free(certificate);
}
inline void x509Store(X509_STORE* store) noexcept {
    openSsl().X509_STORE_free(store);
}
inline void x509StoreContext(X509_STORE_CTX* context) noexcept {
    openSsl().X509_STORE_CTX_free(context);
}
} // namespace handle_release

// Owns a BIO (BIO_free).
using BioHandle = ScopedHandle<PointerHandleTraits<BIO*, handle_release::bio>>;
// Owns an RSA key (RSA_free).
using RsaHandle = ScopedHandle<PointerHandleTraits<RSA*, handle_release::rsa>>;
// Owns an SSL object (SSL_free, which also frees the BIOs that SSL_set_bio handed to it).
using SslHandle = ScopedHandle<PointerHandleTraits<SSL*, handle_release::ssl>>;
// Owns a certificate (X509_free).
using X509Handle = ScopedHandle<PointerHandleTraits<X509*, handle_release::x509>>;
// Owns a certificate store (X509_STORE_free).
using X509StoreHandle = ScopedHandle<PointerHandleTraits<X509_STORE*, handle_release::x509Store>>;
// Owns a chain check (X509_STORE_CTX_free).
using X509StoreContextHandle =
    ScopedHandle<PointerHandleTraits<X509_STORE_CTX*, handle_release::x509StoreContext>>;

} // namespace telmorax::platform
