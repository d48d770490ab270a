/*
 * Returns the first connection that succeeds, trying addresses in resolver order; only an OSError
 * moves on to the next one.
 */
#include "platform/network.h"

#include "core/errors.h"
#include "platform/network_backend.h"

namespace telmorax::platform {

std::unique_ptr<TcpConnection> connectTcp(const std::string& host, int port, int connectSeconds,
                                          int stallSeconds, const std::atomic<bool>* stop) {
    const std::unique_ptr<backend::ResolvedAddresses> addresses = backend::resolve(host, port);
    // Thrown as it stands if the address list is empty.
    OSError last("no address", 0);
    for (std::size_t index = 0; index < addresses->size(); ++index) {
        try {
            // Each attempt gets the full connectSeconds: three silent addresses at 10 seconds take
            // about 30.
            return addresses->connect(index, connectSeconds, stallSeconds, stop);
        } catch (const OSError& error) {
            last = error; // the next address may answer; the last failure is the one reported
        }
    }
    throw last;
}

} // namespace telmorax::platform
