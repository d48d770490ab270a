#pragma once

// The connection of the client, plain or TLS: a byte source that can be written and asked without
// waiting whether bytes wait, hasPendingInput, over platform::TcpConnection::hasPendingInput and,
// for TLS, what the library holds.

#include "downloader/http/byte_stream.h"

#include <string>
#include <string_view>

namespace telmorax::downloader {

// A connection of the HTTP client, plain or TLS: a byte source that can also be written.
class Connection : public ByteSource {
public:
    // Writes all bytes (raises OSError or SslError).
    virtual void writeAll(std::string_view bytes) = 0;

    // Returns true, without waiting, when bytes have arrived that are not yet read (in the socket
    // or, for TLS, in the library) or the peer has closed or broken the connection; false when
    // nothing is waiting. It may take what waits (a connection for which it returned true is
    // only fit to be closed); raises nothing.
    virtual bool hasPendingInput() = 0;

    // Returns the protocol that the server chose by ALPN ("h2", "http/1.1"), after running the
    // TLS handshake when it has not run yet; empty for a plain connection or when none was
    // chosen. Raises what the handshake raises (OSError, SslError).
    virtual std::string applicationProtocol() { return {}; }
};

} // namespace telmorax::downloader
