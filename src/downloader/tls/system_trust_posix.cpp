/*
 * Makes OpenSSL's default verify paths serve as the system's trust source.
 */
#include "downloader/tls/system_trust.h"

namespace telmorax::downloader {

std::unique_ptr<TrustSource> systemTrust() {
    return defaultPathsTrust();
}

} // namespace telmorax::downloader
