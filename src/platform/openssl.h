#pragma once

// The libcrypto and libssl functions that the program calls. Natively they are linked; the
// Windows build binds them by name from the OpenSSL DLLs at start-up. Call sites go through
// openSsl() in both builds.

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/md5.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

namespace telmorax::platform {

struct OpenSslFunctions {
    // libcrypto
    decltype(&::ERR_peek_last_error) ERR_peek_last_error = nullptr;
    decltype(&::ERR_error_string) ERR_error_string = nullptr;
    decltype(&::ERR_clear_error) ERR_clear_error = nullptr;
    decltype(&::BIO_new) BIO_new = nullptr;
    decltype(&::BIO_s_mem) BIO_s_mem = nullptr;
    decltype(&::BIO_ctrl_pending) BIO_ctrl_pending = nullptr;
    decltype(&::BIO_read) BIO_read = nullptr;
    decltype(&::BIO_write) BIO_write = nullptr;
    decltype(&::BIO_new_mem_buf) BIO_new_mem_buf = nullptr;
    decltype(&::BIO_free) BIO_free = nullptr;
    decltype(&::PEM_read_bio_RSA_PUBKEY) PEM_read_bio_RSA_PUBKEY = nullptr;
    decltype(&::RSA_size) RSA_size = nullptr;
    decltype(&::RSA_public_decrypt) RSA_public_decrypt = nullptr;
    decltype(&::RSA_free) RSA_free = nullptr;
    decltype(&::ERR_get_error) ERR_get_error = nullptr;
    decltype(&::X509_VERIFY_PARAM_set1_ip_asc) X509_VERIFY_PARAM_set1_ip_asc = nullptr;
    decltype(&::MD5) MD5 = nullptr; // the hash list's digests
    // libssl
    decltype(&::SSL_CTX_new) SSL_CTX_new = nullptr;
    decltype(&::SSL_CTX_set_cipher_list) SSL_CTX_set_cipher_list = nullptr;
    decltype(&::SSL_CTX_ctrl) SSL_CTX_ctrl = nullptr;
    decltype(&::SSL_CTX_set_verify) SSL_CTX_set_verify = nullptr;
    decltype(&::SSL_CTX_use_certificate_chain_file) SSL_CTX_use_certificate_chain_file = nullptr;
    decltype(&::SSL_CTX_use_PrivateKey_file) SSL_CTX_use_PrivateKey_file = nullptr;
    decltype(&::SSL_CTX_check_private_key) SSL_CTX_check_private_key = nullptr;
    decltype(&::SSL_CTX_load_verify_locations) SSL_CTX_load_verify_locations = nullptr;
    decltype(&::SSL_new) SSL_new = nullptr;
    decltype(&::SSL_free) SSL_free = nullptr;
    decltype(&::SSL_shutdown) SSL_shutdown = nullptr;
    decltype(&::SSL_set_bio) SSL_set_bio = nullptr;
    decltype(&::SSL_ctrl) SSL_ctrl = nullptr;
    decltype(&::SSL_set_connect_state) SSL_set_connect_state = nullptr;
    decltype(&::SSL_set_accept_state) SSL_set_accept_state = nullptr;
    decltype(&::SSL_write) SSL_write = nullptr;
    decltype(&::SSL_read) SSL_read = nullptr;
    decltype(&::SSL_get_error) SSL_get_error = nullptr;
    decltype(&::SSL_set_shutdown) SSL_set_shutdown = nullptr;
    // host-name checking of the server certificate
    decltype(&::SSL_set1_host) SSL_set1_host = nullptr;
    decltype(&::SSL_get0_param) SSL_get0_param = nullptr;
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
