#include "platform/library_binding_win.h"
#include "platform/openssl.h"

namespace telmorax::platform {
namespace {

struct OpenSslBinding {
    LibraryHandle crypto;
    LibraryHandle ssl;
    OpenSslFunctions functions;
};

OpenSslBinding& binding() noexcept {
    static OpenSslBinding instance;
    return instance;
}

} // namespace

// The OpenSSL 3 DLLs are tried first: the 1.1 series no longer receives security fixes.
void bindOpenSsl() {
    OpenSslBinding& b = binding();
    if (b.crypto.get() == nullptr) {
        b.crypto =
            loadFirstLibrary({"libcrypto-3-x64.dll", "libcrypto-1_1-x64.dll", "libeay64.dll"},
                             "(libcrypto-3-x64|libcrypto-1_1-x64|libeay64).dll");
    }
    if (b.ssl.get() == nullptr) {
        b.ssl = loadFirstLibrary(
            {"libssl-3-x64.dll", "libssl-1_1-x64.dll", "ssleay64.dll", "libssl64.dll"},
            "(libssl-3-x64|libssl-1_1-x64|ssleay64|libssl64).dll");
    }
    OpenSslFunctions& f = b.functions;
#define TELMORAX_BIND(library, name) bindFunction(library, #name, f.name)
    TELMORAX_BIND(b.crypto, ERR_peek_last_error);
    TELMORAX_BIND(b.crypto, ERR_error_string);
    TELMORAX_BIND(b.crypto, ERR_clear_error);
    TELMORAX_BIND(b.crypto, BIO_new);
    TELMORAX_BIND(b.crypto, BIO_s_mem);
    TELMORAX_BIND(b.crypto, BIO_ctrl_pending);
    TELMORAX_BIND(b.crypto, BIO_read);
    TELMORAX_BIND(b.crypto, BIO_write);
    TELMORAX_BIND(b.crypto, BIO_new_mem_buf);
    TELMORAX_BIND(b.crypto, BIO_free);
    TELMORAX_BIND(b.crypto, PEM_read_bio_RSA_PUBKEY);
    TELMORAX_BIND(b.crypto, RSA_size);
    TELMORAX_BIND(b.crypto, RSA_public_decrypt);
    TELMORAX_BIND(b.crypto, RSA_free);
    TELMORAX_BIND(b.crypto, ERR_get_error);
    TELMORAX_BIND(b.ssl, SSL_CTX_new);
    TELMORAX_BIND(b.ssl, SSL_CTX_set_cipher_list);
    TELMORAX_BIND(b.ssl, SSL_CTX_ctrl);
    TELMORAX_BIND(b.ssl, SSL_CTX_set_verify);
    TELMORAX_BIND(b.ssl, SSL_CTX_use_certificate_chain_file);
    TELMORAX_BIND(b.ssl, SSL_CTX_use_PrivateKey_file);
    TELMORAX_BIND(b.ssl, SSL_CTX_check_private_key);
    TELMORAX_BIND(b.ssl, SSL_CTX_load_verify_locations);
    TELMORAX_BIND(b.ssl, SSL_new);
    TELMORAX_BIND(b.ssl, SSL_free);
    TELMORAX_BIND(b.ssl, SSL_shutdown);
    TELMORAX_BIND(b.ssl, SSL_set_bio);
    TELMORAX_BIND(b.ssl, SSL_ctrl);
    TELMORAX_BIND(b.ssl, SSL_set_connect_state);
    TELMORAX_BIND(b.ssl, SSL_set_accept_state);
    TELMORAX_BIND(b.ssl, SSL_write);
    TELMORAX_BIND(b.ssl, SSL_read);
    TELMORAX_BIND(b.ssl, SSL_get_error);
    TELMORAX_BIND(b.ssl, SSL_set_shutdown);
    TELMORAX_BIND(b.crypto, X509_VERIFY_PARAM_set1_ip_asc);
    TELMORAX_BIND(b.crypto, MD5);
    TELMORAX_BIND(b.ssl, SSL_set1_host);
    TELMORAX_BIND(b.ssl, SSL_get0_param);
#undef TELMORAX_BIND
}

const OpenSslFunctions& openSsl() noexcept {
    return binding().functions;
}

void* findOpenSslSymbol(const char* name) noexcept {
    const OpenSslBinding& b = binding();
    for (const LibraryHandle* library : {&b.ssl, &b.crypto}) {
        if (library->get() != nullptr) {
            if (FARPROC address = GetProcAddress(library->get(), name)) {
                return reinterpret_cast<void*>(address);
            }
        }
    }
    return nullptr;
}

} // namespace telmorax::platform
