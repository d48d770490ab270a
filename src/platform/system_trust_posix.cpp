/*
 * Makes OpenSSL's default verify paths the system's trust, a new source per call.
 */
#include "platform/system_trust.h"

namespace telmorax::platform {

std::unique_ptr<TrustSource> systemTrust() {
    return defaultPathsTrust();
}

} // namespace telmorax::platform
