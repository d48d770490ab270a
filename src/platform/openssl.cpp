/*
 * Sets up OpenSSL through functions looked up by name at run time, so a library lacking some of
 * them can still be used.
 */
#include "platform/openssl.h"

#include "core/errors.h"

namespace telmorax::platform {

void initialiseOpenSsl() {
    using InitSsl = int (*)(std::uint64_t, const OPENSSL_INIT_SETTINGS*);
    using Plain = int (*)();
    using PlainVoid = void (*)();
    // Newer OpenSSL keeps SSL_library_init only as a macro, which a lookup by name cannot find.
    if (const auto initSsl = optionalOpenSslFunction<InitSsl>("OPENSSL_init_ssl")) {
        initSsl(0, nullptr);
    } else if (const auto libraryInit = optionalOpenSslFunction<Plain>("SSL_library_init")) {
        libraryInit();
    } else {
        throw LibraryError("could not find symbol: SSL_library_init");
    }
    for (const char* name :
         {"SSL_load_error_strings", "ERR_load_BIO_strings", "OPENSSL_add_all_algorithms_conf"}) {
        // Absence is no error here: newer libraries load these tables themselves.
        if (const auto function = optionalOpenSslFunction<PlainVoid>(name)) {
            function();
        }
    }
}

} // namespace telmorax::platform
