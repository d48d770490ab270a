#pragma once

// The libcrypto and libssl functions that the program calls. Natively they are linked; the
// Windows build binds them by name from the OpenSSL DLLs at start-up. Call sites go through
// openSsl() in both builds.
// This is the OpenSSL function table.

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/md5.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

namespace telmorax::platform {

// The OpenSSL functions that the program calls, once: the library that holds each (crypto or
// ssl) and its name, in the order in which the Windows build binds them (the first one
// missing is the one that "could not import: " names). The declarations below, the native
// links and the Windows bindings are all made from this table.
#define TELMORAX_OPENSSL_FUNCTIONS(X)                                                              \
    X(crypto, ERR_peek_last_error)                                                                 \
    X(crypto, ERR_error_string)                                                                    \
    X(crypto, ERR_clear_error)                                                                     \
    X(crypto, BIO_new)                                                                             \
    X(crypto, BIO_s_mem)                                                                           \
    X(crypto, BIO_ctrl_pending)                                                                    \
    X(crypto, BIO_read)                                                                            \
    X(crypto, BIO_write)                                                                           \
    X(crypto, BIO_new_mem_buf)                                                                     \
    X(crypto, BIO_free)                                                                            \
    X(crypto, PEM_read_bio_RSA_PUBKEY)                                                             \
    X(crypto, RSA_size)                                                                            \
    X(crypto, RSA_public_decrypt)                                                                  \
    X(crypto, RSA_free)                                                                            \
    X(crypto, ERR_get_error)                                                                       \
    X(ssl, SSL_CTX_new)                                                                            \
    X(ssl, SSL_CTX_set_cipher_list)                                                                \
    X(ssl, SSL_CTX_ctrl)                                                                           \
    X(ssl, SSL_CTX_set_verify)                                                                     \
    X(ssl, SSL_CTX_use_certificate_chain_file)                                                     \
    X(ssl, SSL_CTX_use_PrivateKey_file)                                                            \
    X(ssl, SSL_CTX_check_private_key)                                                              \
    X(ssl, SSL_CTX_load_verify_locations)                                                          \
    X(ssl, SSL_new)                                                                                \
    X(ssl, SSL_free)                                                                               \
    X(ssl, SSL_shutdown)                                                                           \
    X(ssl, SSL_set_bio)                                                                            \
    X(ssl, SSL_ctrl)                                                                               \
    X(ssl, SSL_set_connect_state)                                                                  \
    X(ssl, SSL_set_accept_state)                                                                   \
    X(ssl, SSL_write)                                                                              \
    X(ssl, SSL_read)                                                                               \
    X(ssl, SSL_get_error)                                                                          \
    X(ssl, SSL_pending)                                                                            \
    X(ssl, SSL_set_shutdown)                                                                       \
    X(crypto, X509_VERIFY_PARAM_set1_ip_asc)                                                       \
    X(crypto, MD5)                                                                                 \
    X(ssl, SSL_set1_host)                                                                          \
    X(ssl, SSL_get0_param)                                                                         \
    X(ssl, SSL_CTX_set_cert_verify_callback)                                                       \
    X(ssl, SSL_get_ex_data_X509_STORE_CTX_idx)                                                     \
    X(ssl, SSL_set_ex_data)                                                                        \
    X(ssl, SSL_get_ex_data)                                                                        \
    X(crypto, X509_verify_cert)                                                                    \
    X(crypto, X509_verify_cert_error_string)                                                       \
    X(crypto, X509_STORE_CTX_new)                                                                  \
    X(crypto, X509_STORE_CTX_free)                                                                 \
    X(crypto, X509_STORE_CTX_init)                                                                 \
    X(crypto, X509_STORE_CTX_set_default)                                                          \
    X(crypto, X509_STORE_CTX_get0_param)                                                           \
    X(crypto, X509_STORE_CTX_get0_cert)                                                            \
    X(crypto, X509_STORE_CTX_get0_untrusted)                                                       \
    X(crypto, X509_STORE_CTX_get_error)                                                            \
    X(crypto, X509_STORE_CTX_set_error)                                                            \
    X(crypto, X509_STORE_CTX_get_ex_data)                                                          \
    X(crypto, X509_VERIFY_PARAM_set1)                                                              \
    X(crypto, X509_STORE_new)                                                                      \
    X(crypto, X509_STORE_free)                                                                     \
    X(crypto, X509_STORE_load_locations)                                                           \
    X(crypto, X509_STORE_set_default_paths)                                                        \
    X(crypto, X509_get_default_cert_dir)                                                           \
    X(crypto, X509_get_default_cert_file)                                                          \
    X(crypto, i2d_X509)                                                                            \
    X(crypto, OPENSSL_sk_num)                                                                      \
    X(crypto, OPENSSL_sk_value)                                                                    \
    X(crypto, i2d_RSA_PUBKEY)                                                                      \
    X(crypto, SHA256)                                                                              \
    X(ssl, SSL_CTX_set_security_level)                                                             \
    X(crypto, X509_VERIFY_PARAM_get_auth_level)                                                    \
    X(crypto, d2i_X509)                                                                            \
    X(crypto, X509_free)                                                                           \
    X(crypto, X509_get0_pubkey)                                                                    \
    X(crypto, X509_get_signature_info)                                                             \
    X(crypto, OBJ_nid2sn)

// The functions of the table, as pointers of their own types.
struct OpenSslFunctions {
#define TELMORAX_DECLARE_OPENSSL(library, name) decltype(&::name) name = nullptr;
    TELMORAX_OPENSSL_FUNCTIONS(TELMORAX_DECLARE_OPENSSL)
#undef TELMORAX_DECLARE_OPENSSL
};

// Returns the bound (natively: linked) OpenSSL functions.
const OpenSslFunctions& openSsl() noexcept;

// Returns the address of an optional OpenSSL function looked up by name in libssl and libcrypto,
// or nullptr when the libraries lack it.
void* findOpenSslSymbol(const char* name) noexcept;

// Returns an optional OpenSSL function of the given type, or nullptr when it is absent.
template <typename Function> Function optionalOpenSslFunction(const char* name) noexcept {
    return reinterpret_cast<Function>(findOpenSslSymbol(name));
}

// Initialises the TLS library once at start-up: OPENSSL_init_ssl with no options (else
// SSL_library_init), then SSL_load_error_strings, ERR_load_BIO_strings and
// OPENSSL_add_all_algorithms_conf, each skipped when absent. Raises LibraryError
// "could not find symbol: SSL_library_init" when neither initialiser exists.
void initialiseOpenSsl();

} // namespace telmorax::platform
