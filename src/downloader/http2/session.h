#pragma once

// The HTTP/2 connection of the client, shared by the threads of a run, over one connection that
// chose "h2" by ALPN: each request a stream of its own, up to the server's
// SETTINGS_MAX_CONCURRENT_STREAMS (at most maxConcurrentStreams) in flight, the answers' heads
// and bodies under the bounds of the HTTP/1.1 reader (http/response.h), the server's GOAWAY and
// RST_STREAM. One reader thread per connection takes what the server sends and hands each
// stream its part; the requests and the window updates are written by the threads that make
// them. Built with nghttp2 when the build setting TELMORAX_HTTP2 is on; without it there is no
// connection and the TLS client offers HTTP/1.1 alone.

#include "downloader/http/connection.h"
#include "downloader/http/response.h"
#include "downloader/http2/request_headers.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace telmorax::downloader {

// The bound of the streams in flight on one connection, whatever more the server allows.
inline constexpr std::uint32_t maxConcurrentStreams = 100;

// The flow-control window that the client gives the server, per stream and for the connection:
// 32 MiB, so that one large body streams over a long round trip without waiting for window
// updates (the server may send half of it again once half is taken). The connection's window
// also bounds the body bytes that wait, received and not yet taken, for all its streams.
inline constexpr std::int32_t http2WindowBytes = 32 << 20;

// Returns the protocols that the TLS client offers by ALPN, in their wire form ("h2" then
// "http/1.1", each after its length byte); empty when the build has no HTTP/2.
std::string_view alpnOffer() noexcept;

// One request's stream on an HTTP/2 connection, used by one thread. Every wait looks at the stop
// flag given with the request and ends after the stall time-out without a byte for the stream.
// Ending it before its answer is read whole resets the stream (RST_STREAM with CANCEL).
class Http2Stream {
public:
    virtual ~Http2Stream() = default;

    // Returns the head of the stream's final answer (version "2", the status text as
    // http2StatusText makes it): interim answers (1xx) are dropped, at most maxInterimAnswers,
    // all heads within maxHeadBytes. Raises ProtocolError for a stream reset or not processed, a
    // malformed or too large head, an unexpected 101; the connection's failure as it was raised
    // (OSError, SslError, ProtocolError for a connection that ended first); OSError with the
    // system's time-out text after the stall time-out; CancelledError once the stop flag is set.
    virtual ResponseHead finalHead() = 0;

    // Hands the stream's body to sink in pieces as they arrive, up to the stream's end. Raises
    // ProtocolError for a body beyond maxBodyBytes or its Content-Length, one cut short, a stream
    // reset; what finalHead raises for the connection, the time-out and the stop; what the sink
    // raises.
    virtual void readBody(BodySink& sink) = 0;

    // Returns true when the stream had any frame of an answer from the server.
    [[nodiscard]] virtual bool answerBegun() const noexcept = 0;

    // Returns true when the server said that it did not process the stream (a GOAWAY whose last
    // stream is below it, or RST_STREAM with REFUSED_STREAM), which may go again on a new
    // connection.
    [[nodiscard]] virtual bool notProcessed() const noexcept = 0;
};

// An HTTP/2 connection that any thread may send requests on; it owns its connection and the
// reader thread, which it ends (within platform::stopPollMilliseconds) when it is destroyed.
// A client that closes its connection leaves it; it ends with its last stream and its last
// SharedConnections entry.
class Http2Connection {
public:
    virtual ~Http2Connection() = default;

    // Sends a GET with headers as a new stream whose waits look at stop (not owned; null: none)
    // and end after stallSeconds without a byte for it; raises what the connection's write
    // raises, its failure, and ProtocolError when it takes no new stream.
    virtual std::unique_ptr<Http2Stream> request(const std::vector<HeaderField>& headers,
                                                 const std::atomic<bool>* stop,
                                                 int stallSeconds) = 0;

    // Returns true while the connection takes new streams: it has not failed or ended, and the
    // server has sent no GOAWAY.
    [[nodiscard]] virtual bool takesStreams() const noexcept = 0;

    // Returns how many streams may be in flight at once: the server's
    // SETTINGS_MAX_CONCURRENT_STREAMS (as it said so far), at most maxConcurrentStreams.
    [[nodiscard]] virtual std::uint32_t streamLimit() const noexcept = 0;
};

// Returns an HTTP/2 connection over connection (after its TLS handshake chose "h2"), whose waits
// look from now on at the connection's own stop flag, with its reader thread started; null when
// the build has no HTTP/2. Raises LibraryError when nghttp2 cannot make the session, and what
// starting a thread raises.
std::shared_ptr<Http2Connection> http2Connection(std::unique_ptr<Connection> connection);

} // namespace telmorax::downloader
