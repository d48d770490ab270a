// The built-in settings of the test programs: the public half of the build's own key pair
// (<build>/signing-keys/build-*.pem), whose private half the tests sign with, so that the tests
// pass whatever key the shipped programs are built with (the programs of a key change carry the
// build's and the other pair's public halves, or the other's alone: the KEYS of
// telmorax_link_built_in_settings); and short network time-outs
// (TELMORAX_TEST_CONNECT_TIMEOUT_SECONDS, TELMORAX_TEST_STALL_TIMEOUT_SECONDS), so that a stalled
// server ends a test within seconds; and no demand for signed signature lists (a test that wants
// it says so in the run's context); one connection for an update run's fetches unless the
// environment says otherwise.
#include "settings/settings.h"
#include "test_public_key.h" // generated/test-keys/<pairs>/

#include <cstdlib>

namespace telmorax::settings {

const char* builtInPublicKey() noexcept {
    return generated::testPublicKeyPem;
}

NetworkTimeouts networkTimeouts() noexcept {
    return {TELMORAX_TEST_CONNECT_TIMEOUT_SECONDS, TELMORAX_TEST_STALL_TIMEOUT_SECONDS};
}

RunParallelism runParallelism() noexcept {
    // A run of the program that fetches side by side as the shipped one does names its
    // connections in TELMORAX_TEST_FETCH_CONNECTIONS (1 to 64).
    const char* connections = std::getenv("TELMORAX_TEST_FETCH_CONNECTIONS");
    const int wanted = connections ? std::atoi(connections) : 1;
    return {wanted >= 1 && wanted <= 64 ? wanted : 1, 1};
}

bool requireSignedList() noexcept {
    return false;
}

} // namespace telmorax::settings
