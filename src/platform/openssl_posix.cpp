/*
 * Fills the table of OpenSSL functions with the addresses the program is linked to, once at the
 * first openSsl(), and finds other symbols by name among the loaded objects.
 */
#include "platform/openssl.h"

#include <dlfcn.h>

namespace telmorax::platform {
namespace {

OpenSslFunctions linkedFunctions() noexcept {
    OpenSslFunctions f;
#define TELMORAX_LINK_OPENSSL(library, name) f.name = &::name;
    TELMORAX_OPENSSL_FUNCTIONS(TELMORAX_LINK_OPENSSL)
#undef TELMORAX_LINK_OPENSSL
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
