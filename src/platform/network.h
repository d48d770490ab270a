#pragma once

// The network: the connect loop over the resolved addresses is written once in network.cpp over
// network_backend.h; every wait looks at a stop flag.

#include "core/errors.h"

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace telmorax::platform {

// The longest a wait for the network goes without looking at the stop flag of its connection.
inline constexpr int stopPollMilliseconds = 200;

// One TCP connection. Reading and writing wait at most the stall time-out it was made with for
// the next byte to move; failures, the time-out included, raise OSError with the system's text.
// A wait for the next bytes to read ends with CancelledError soon after the stop flag that the
// connection was made with is set.
class TcpConnection {
public:
    virtual ~TcpConnection() = default;

    // Returns the number of bytes read into buffer (at least one), or 0 when the peer has closed.
    virtual std::size_t readSome(char* buffer, std::size_t size) = 0;

    // Writes all bytes.
    virtual void writeAll(std::string_view bytes) = 0;

    // Returns true, without waiting, when a read would not wait: bytes have arrived, the peer
    // has closed or the connection has failed; raises nothing.
    virtual bool hasPendingInput() noexcept = 0;

    // Waits at most milliseconds for a read not to wait (as hasPendingInput) and returns true
    // when it would not; raises nothing. May run beside a write of another thread.
    virtual bool awaitInput(int milliseconds) noexcept = 0;

    // Makes every wait from now on look at stop (not owned; null: none); returns nothing.
    virtual void useStop(const std::atomic<bool>* stop) noexcept = 0;
};

// Returns the error that a wait beyond the stall time-out raises: OSError with the system's
// time-out code and text.
OSError timedOutError();

// Returns a connection to host and port: the name is resolved for any address family and the
// addresses are tried in the order returned, each for at most connectSeconds; reads and writes of
// the connection give up after stallSeconds without progress. When all addresses fail, the error
// of the last attempt is raised (OSError; a time-out with the system's time-out text). With stop
// (not owned; any thread may set it), the connect and every wait to read raise CancelledError
// within stopPollMilliseconds of the flag being set.
std::unique_ptr<TcpConnection> connectTcp(const std::string& host, int port, int connectSeconds,
                                          int stallSeconds,
                                          const std::atomic<bool>* stop = nullptr);

} // namespace telmorax::platform
