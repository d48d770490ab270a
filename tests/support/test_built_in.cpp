// The built-in settings of the test programs: the public half of the build's own key pair
// (<build>/signing-keys/build-*.pem), whose private half the tests sign with, so that the tests
// pass whatever key the shipped programs are built with (the programs of a key change carry the
// build's and the other pair's public halves, or the other's alone: the KEYS of
// telmorax_link_built_in_settings); and short network time-outs
// (TELMORAX_TEST_CONNECT_TIMEOUT_SECONDS, TELMORAX_TEST_STALL_TIMEOUT_SECONDS), so that a stalled
// server ends a test within seconds; and no demand for signed signature lists (a test that wants
// it says so in the run's context).
#include "settings/settings.h"
#include "test_public_key.h" // generated/test-keys/<pairs>/

namespace telmorax::settings {

const char* builtInPublicKey() noexcept {
    return generated::testPublicKeyPem;
}

NetworkTimeouts networkTimeouts() noexcept {
    return {TELMORAX_TEST_CONNECT_TIMEOUT_SECONDS, TELMORAX_TEST_STALL_TIMEOUT_SECONDS};
}

RunParallelism runParallelism() noexcept {
    return {1, 1};
}

bool requireSignedList() noexcept {
    return false;
}

} // namespace telmorax::settings
