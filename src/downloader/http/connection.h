#pragma once

// The connection of the client, plain or TLS: a byte source that can be written and asked without
// waiting whether bytes wait, hasPendingInput, over platform::TcpConnection::hasPendingInput and,
// for TLS, what the library holds.

#include "downloader/http/byte_stream.h"

#include <atomic>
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

    // Returns true when bytes that a read would return wait in the connection itself (for TLS,
    // what the library holds), without looking at the socket; raises nothing. Not to be called
    // beside a read or write of another thread.
    virtual bool holdsInput() noexcept { return false; }

    // Waits at most milliseconds for the socket to become readable (bytes, the peer's close or a
    // failure) and returns true when it has; raises nothing. It looks at the socket alone, so it
    // may run beside a write of another thread.
    virtual bool awaitInput(int milliseconds) noexcept = 0;

    // Makes every wait of the connection from now on look at stop (not owned; null: none);
    // returns nothing.
    virtual void useStop(const std::atomic<bool>* stop) noexcept = 0;
};

} // namespace telmorax::downloader
