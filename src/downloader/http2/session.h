#pragma once

// The HTTP/2 session of the client over one connection that chose "h2" by ALPN: the requests as
// streams, the answers' heads and bodies under the bounds of the HTTP/1.1 reader (http/response.h),
// the server's GOAWAY and RST_STREAM. Built with nghttp2 when the build setting TELMORAX_HTTP2 is
// on; without it there is no session and the TLS client offers HTTP/1.1 alone.

#include "downloader/http/connection.h"
#include "downloader/http/response.h"
#include "downloader/http2/request_headers.h"

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace telmorax::downloader {

// The bound of the streams in flight on one session, whatever more the server allows.
inline constexpr std::uint32_t maxConcurrentStreams = 100;

// The flow-control window that the client gives the server, per stream and for the connection:
// 16 MiB, so that one large body streams without waiting for window updates.
inline constexpr std::int32_t http2WindowBytes = 16 << 20;

// Returns the protocols that the TLS client offers by ALPN, in their wire form ("h2" then
// "http/1.1", each after its length byte); empty when the build has no HTTP/2.
std::string_view alpnOffer() noexcept;

// An HTTP/2 client session over a connection, one request at a time: request() sends a GET as a
// new stream, finalHead() reads its answer's head and readBody() its body. The connection's own
// time-outs and stop flag bound every wait. Errors of a stream raise ProtocolError; a stream
// that the server did not process (GOAWAY before it, REFUSED_STREAM) tells so by notProcessed().
class Http2Session {
public:
    virtual ~Http2Session() = default;

    // Sends a GET with headers as a new stream (the connection's preface and SETTINGS first, on
    // the session's first request); raises what the connection's write raises and ProtocolError
    // when the session can take no new stream.
    virtual void request(const std::vector<HeaderField>& headers) = 0;

    // Returns the head of the final answer of the stream at hand (version "2", the status text
    // as http2StatusText makes it): interim answers (1xx) are dropped, at most maxInterimAnswers,
    // all heads within maxHeadBytes. Raises ProtocolError for a stream reset or not processed, a
    // connection that ends first, a malformed or too large head, an unexpected 101, and what the
    // connection's read raises (its time-outs, CancelledError).
    virtual ResponseHead finalHead() = 0;

    // Hands the body of the stream at hand to sink in pieces as they arrive, up to the stream's
    // end. Raises ProtocolError for a body beyond maxBodyBytes or its Content-Length, one cut
    // short, a stream reset or a connection that ends first, what the connection's read raises
    // and what the sink raises.
    virtual void readBody(BodySink& sink) = 0;

    // Returns true when the stream at hand had any frame of an answer from the server.
    [[nodiscard]] virtual bool answerBegun() const noexcept = 0;

    // Returns true when the server said that it did not process the stream at hand (a GOAWAY
    // whose last stream is below it, or RST_STREAM with REFUSED_STREAM), which may go again on a
    // new connection.
    [[nodiscard]] virtual bool notProcessed() const noexcept = 0;

    // Returns true when the session may take the next request: it has not failed, the server
    // has sent no GOAWAY, and the last stream ended whole.
    [[nodiscard]] virtual bool reusable() const noexcept = 0;

    // Returns the number of bytes that the session has read from its connection.
    [[nodiscard]] virtual std::uint64_t received() const noexcept = 0;
};

// Returns a client session over connection (which must outlive it), or null when the build has
// no HTTP/2; raises LibraryError when nghttp2 cannot make the session.
std::unique_ptr<Http2Session> http2Session(Connection& connection);

} // namespace telmorax::downloader
