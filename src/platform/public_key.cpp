// The built-in public key of the shipped programs: the key the build was given
// (TELMORAX_PUBLIC_KEY_FILE) or made for its own tree. Each executable links exactly one
// definition of builtInPublicKey; the test programs link the build pair's instead.
#include "telmorax/public_key.h"

#include "platform/settings.h"

namespace telmorax::platform {

const char* builtInPublicKey() noexcept {
    return generated::publicKeyPem;
}

} // namespace telmorax::platform
