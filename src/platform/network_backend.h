#pragma once

// The system calls under the portable connect loop (network.cpp); each backend
// (network_posix.cpp, network_win.cpp) implements them and maps its errors onto OSError with the
// system's code. Not for use outside the platform layer.

#include "platform/network.h"

#include <cstddef>
#include <memory>
#include <string>

namespace telmorax::platform::backend {

// The addresses that one host name resolved to, in the order the system returned them.
class ResolvedAddresses {
public:
    virtual ~ResolvedAddresses() = default;

    // Returns the number of addresses.
    [[nodiscard]] virtual std::size_t size() const noexcept = 0;

    // Returns a connection to the address at index, made within connectSeconds, whose reads and
    // writes give up after stallSeconds without progress; raises OSError (a time-out with the
    // system's time-out code), with nothing left open, and CancelledError once stop (may be null)
    // is set while it connects or waits to read.
    virtual std::unique_ptr<TcpConnection> connect(std::size_t index, int connectSeconds,
                                                   int stallSeconds,
                                                   const std::atomic<bool>* stop) = 0;
};

// Returns the addresses of host and port for any address family; raises OSError when the name
// cannot be resolved.
std::unique_ptr<ResolvedAddresses> resolve(const std::string& host, int port);

} // namespace telmorax::platform::backend
