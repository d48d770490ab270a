// The built-in public key of the test programs: the public half of the build's own key pair
// (<build>/signing-keys/build-*.pem), whose private half the tests sign with, so that the tests
// pass whatever key the shipped programs are built with.
#include "telmorax/test_public_key.h"

#include "platform/settings.h"

namespace telmorax::platform {

const char* builtInPublicKey() noexcept {
    return generated::testPublicKeyPem;
}

} // namespace telmorax::platform
