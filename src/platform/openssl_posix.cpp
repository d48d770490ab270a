#include "platform/openssl.h"

#include <dlfcn.h>

namespace telmorax::platform {
namespace {

OpenSslFunctions linkedFunctions() noexcept {
    OpenSslFunctions f;
    f.ERR_peek_last_error = &::ERR_peek_last_error;
    f.ERR_error_string = &::ERR_error_string;
    f.ERR_clear_error = &::ERR_clear_error;
    f.BIO_new = &::BIO_new;
    f.BIO_s_mem = &::BIO_s_mem;
    f.BIO_ctrl_pending = &::BIO_ctrl_pending;
    f.BIO_read = &::BIO_read;
    f.BIO_write = &::BIO_write;
    f.BIO_new_mem_buf = &::BIO_new_mem_buf;
    f.BIO_free = &::BIO_free;
    f.PEM_read_bio_RSA_PUBKEY = &::PEM_read_bio_RSA_PUBKEY;
    f.RSA_size = &::RSA_size;
    f.RSA_public_decrypt = &::RSA_public_decrypt;
    f.RSA_free = &::RSA_free;
    f.ERR_get_error = &::ERR_get_error;
    f.SSL_CTX_new = &::SSL_CTX_new;
    f.SSL_CTX_set_cipher_list = &::SSL_CTX_set_cipher_list;
    f.SSL_CTX_ctrl = &::SSL_CTX_ctrl;
    f.SSL_CTX_set_verify = &::SSL_CTX_set_verify;
    f.SSL_CTX_use_certificate_chain_file = &::SSL_CTX_use_certificate_chain_file;
    f.SSL_CTX_use_PrivateKey_file = &::SSL_CTX_use_PrivateKey_file;
    f.SSL_CTX_check_private_key = &::SSL_CTX_check_private_key;
    f.SSL_CTX_load_verify_locations = &::SSL_CTX_load_verify_locations;
    f.SSL_new = &::SSL_new;
    f.SSL_free = &::SSL_free;
    f.SSL_shutdown = &::SSL_shutdown;
    f.SSL_set_bio = &::SSL_set_bio;
    f.SSL_ctrl = &::SSL_ctrl;
    f.SSL_set_connect_state = &::SSL_set_connect_state;
    f.SSL_set_accept_state = &::SSL_set_accept_state;
    f.SSL_write = &::SSL_write;
    f.SSL_read = &::SSL_read;
    f.SSL_get_error = &::SSL_get_error;
    f.SSL_set_shutdown = &::SSL_set_shutdown;
    f.X509_VERIFY_PARAM_set1_ip_asc = &::X509_VERIFY_PARAM_set1_ip_asc;
    f.MD5 = &::MD5;
    f.SSL_set1_host = &::SSL_set1_host;
    f.SSL_get0_param = &::SSL_get0_param;
    return f;
}

} // namespace

const OpenSslFunctions& openSsl() noexcept {
    static const OpenSslFunctions functions = linkedFunctions();
    return functions;
}

void* findOpenSslSymbol(const char* name) noexcept {
    return ::dlsym(RTLD_DEFAULT, name);
}

} // namespace telmorax::platform
