/*
 * Loads the OpenSSL DLLs at run time and binds their functions by name into one process-wide
 * table, which openSsl() hands out by reference. bindOpenSsl() has to run before a function of the
 * table is called, since openSsl() itself loads nothing.
 */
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
    // A library already held is kept, so a repeated call loads just what is still absent and then
    // binds the names again.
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
#define TELMORAX_BIND_OPENSSL(library, name) bindFunction(b.library, #name, f.name);
    TELMORAX_OPENSSL_FUNCTIONS(TELMORAX_BIND_OPENSSL)
#undef TELMORAX_BIND_OPENSSL
}

const OpenSslFunctions& openSsl() noexcept {
    return binding().functions;
}

void* findOpenSslSymbol(const char* name) noexcept {
    const OpenSslBinding& b = binding();
    // A library not loaded yet is skipped; before bindOpenSsl() the lookup therefore ends in
    // nullptr.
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
