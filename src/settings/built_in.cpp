// The built-in settings of the shipped programs: the public key the build was given
// (TELMORAX_PUBLIC_KEY_FILE) or made for its own tree, and the network time-outs of the build
// (TELMORAX_CONNECT_TIMEOUT_SECONDS, TELMORAX_STALL_TIMEOUT_SECONDS), and whether only signed
// signature lists are accepted (TELMORAX_REQUIRE_SIGNED_LIST), and the connections of the
// update run (TELMORAX_FETCH_CONNECTIONS). Each executable links
// exactly one such source; the test programs link tests/support/test_built_in.cpp instead.
#include "settings/settings.h"
#include "telmorax/public_key.h"

#include <algorithm>
#include <thread>

namespace telmorax::settings {

const char* builtInPublicKey() noexcept {
    return generated::publicKeyPem;
}

NetworkTimeouts networkTimeouts() noexcept {
    return {TELMORAX_CONNECT_TIMEOUT_SECONDS, TELMORAX_STALL_TIMEOUT_SECONDS};
}

RunParallelism runParallelism() noexcept {
    const unsigned cores = std::thread::hardware_concurrency();
    return {TELMORAX_FETCH_CONNECTIONS, static_cast<int>(std::clamp(cores, 1u, 8u))};
}

bool requireSignedList() noexcept {
    return TELMORAX_REQUIRE_SIGNED_LIST != 0;
}

} // namespace telmorax::settings
