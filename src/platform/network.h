#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace telmorax::platform {

// One TCP connection. Reading and writing block without time limit; failures raise OSError with
// the system's text.
class TcpConnection {
public:
    virtual ~TcpConnection() = default;

    // Returns the number of bytes read into buffer (at least one), or 0 when the peer has closed.
    virtual std::size_t readSome(char* buffer, std::size_t size) = 0;

    // Writes all bytes.
    virtual void writeAll(std::string_view bytes) = 0;
};

// Returns a connection to host and port: the name is resolved for any address family and the
// addresses are tried in the order returned; when all fail, the error of the last attempt is
// raised (OSError).
std::unique_ptr<TcpConnection> connectTcp(const std::string& host, int port);

} // namespace telmorax::platform
