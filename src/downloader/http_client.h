#pragma once

// HttpClient, a client of a given TlsContext: the requests (http/request.h), the redirect rules and
// the kept connection. The kept connection is replaced before a request when bytes wait on it that
// no request asked for, in the reader's buffer or the connection, or the server has closed it; it
// is replaced once when the server closed it before an answer began; it is kept per target host and
// port through the same proxy. Through a proxy the client opens a CONNECT tunnel, reads the proxy's
// answer with the response head reader, and runs the same TLS inside it. Where the build has
// HTTP/2 and the server chooses "h2" by ALPN, the requests go as streams of the connection's
// HTTP/2 session (http2/session.h) under the same rules.

#include "downloader/http/connection.h"
#include "downloader/http/request.h"
#include "downloader/http/response.h"
#include "downloader/http/url.h"
#include "downloader/http2/session.h"
#include "downloader/http2/shared_connections.h"
#include "downloader/proxy/proxy.h"
#include "downloader/tls/tls.h"
#include "settings/settings.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace telmorax::downloader {

// What a client tells of each connection it opens, to whoever watches how long connections take
// to answer (the fetch pool). Called on the client's thread.
class ConnectionWatch {
public:
    virtual ~ConnectionWatch() = default;
    // Told before a new connection is opened (its connect, CONNECT and TLS handshake); returns
    // nothing.
    virtual void opening() noexcept = 0;
    // Told once the connection opened since the last opening() has answered: its TLS handshake
    // is done (its TCP connect, for plain http); returns nothing.
    virtual void opened() noexcept = 0;
    // Told when the server has closed a kept connection before an answer on it (found closed
    // before a request, or closed before the first byte of the answer); returns nothing.
    virtual void closedByServer() noexcept {}
};

// What a client tells of the body of each final answer that it hands to a sink, to whoever
// shows how far a transfer has come (the update run's progress). Called on the client's thread.
class TransferWatch {
public:
    virtual ~TransferWatch() = default;
    // Told when the final answer's head has come, before its body: size is its Content-Length,
    // -1 when the answer announces none; returns nothing.
    virtual void started(std::int64_t size) noexcept = 0;
    // Told of each piece of that body as it arrives (bytes as sent, before any unpacking);
    // returns nothing.
    virtual void received(std::size_t bytes) noexcept = 0;
    // Told once that body has been read whole; returns nothing.
    virtual void ended() noexcept = 0;
};

// Returns the user agent of program (userAgentText) with this build's version and platform.
std::string programUserAgent(std::string_view program);

// Raised by a client that goes only over a shared HTTP/2 connection (HttpClient::useSharedOnly)
// when its target has none: its server answered with HTTP/1.1, or its connection takes no new
// stream. Not an Error: the fetch did not begin, and the caller makes it another way.
class NoSharedConnection final : public std::exception {
public:
    // Returns a short text of the case.
    [[nodiscard]] const char* what() const noexcept override {
        return "no shared HTTP/2 connection";
    }
};

// What a conditional GET (HttpClient::getConditional) came to.
struct ConditionalAnswer {
    // True for a final 304 Not Modified to a request that carried validators: the copy that
    // they belong to is current, and the sink had nothing.
    bool notModified = false;
    // The validators of the final answer, those that keptValidator keeps (none for a 304).
    Validators validators;
};

// An HTTP/1.1 client with TLS, for one fetch at a time: at most 5 redirects, none of which may
// leave https (a plain http fetch, which only the tests make, may stay on http). A fetch for which
// its proxy sources name a proxy goes through a CONNECT tunnel of that proxy, with the same
// request, TLS and checks as a direct one. It keeps its connection for the next request to the
// same scheme, host and port through the same proxy (or none) while the server keeps it open (an
// answer with an error status read whole included) and the answer's framing lets it persist
// (bodyFraming, connectionPersists). A kept connection on which bytes wait before a request is
// written (bytes after the last answer's end, an answer nobody asked for) or which the server
// has closed is closed and a new one takes the request; a kept connection that the server closed
// before the first byte of an answer is replaced once for that request. Each answer's interim
// answers (1xx) are dropped before its final head (readFinalResponseHead). Where the server
// chooses HTTP/2, the connection is one of its SharedConnections (the clients of one FetchContext
// share them): each request is a stream of it with the same header set in lower case
// (http2RequestHeaders), beside the streams of the other clients; it is used while it takes
// streams, and a request that the server did not process (a GOAWAY before it, REFUSED_STREAM) or
// that a connection opened before it left unanswered goes once more over a new connection.
class HttpClient {
public:
    // Creates the client of tls, which must outlive it; creates the TLS client context when tls
    // has none yet (and raises its errors: IOError, SslError, LibraryError).
    explicit HttpClient(TlsContext& tls);
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Returns the body of the final response of a GET for url (after redirects); raises
    // HttpRequestError for a final status of 400-599, ProtocolError naming the target of a
    // redirect that would leave https, and OSError, ProtocolError, SslError or ValueError for the
    // failures of the connection and the answer; a connection that the server closed before any
    // byte of the answer (a TLS handshake cut off, a request left unanswered) raises its error
    // with FailureClass::unreachable.
    std::string get(std::string_view url);

    // The same GET, with the final response's body handed to sink in pieces as it arrives (none
    // of it kept); what the sink raises ends the fetch like a failure of the answer.
    void get(std::string_view url, BodySink& sink);

    // The same GET to sink with validators of a kept copy (If-None-Match, If-Modified-Since; on
    // every request of its redirects): returns notModified for a final 304 (when validators
    // is not empty), else the final answer's ETag and Last-Modified with its body at sink; raises
    // as get does.
    ConditionalAnswer getConditional(std::string_view url, const Validators& validators,
                                     BodySink& sink);

    // Closes the connection if one is open (a shared HTTP/2 connection is only left).
    void close() noexcept;

    // Shares the HTTP/2 connections of shared (which must outlive the client) from now on, in
    // place of its own; the connection at hand is left. Returns nothing.
    void useSharedConnections(SharedConnections& shared) noexcept;

    // Makes every fetch from now on go only as a stream of the HTTP/2 connection to its host and
    // port that another client of the same SharedConnections opens, through the proxy that client
    // chose (waiting for its opening, looking at the stop flag; no proxy of its own is looked up),
    // never over a connection of its own; raises NoSharedConnection when there is none. Returns
    // nothing.
    void useSharedOnly(bool only) noexcept { sharedOnly_ = only; }

    // Returns how many streams the HTTP/2 connection at hand allows in flight
    // (Http2Connection::streamLimit) while it takes streams; 0 when the client has none.
    [[nodiscard]] std::uint32_t sharedStreams() const noexcept;

    // Takes the proxy of every fetch from now on from sources (proxyFor); the kept connection is
    // closed.
    void useProxies(ProxySources sources);

    // Makes every connection from now on look at stop (not owned; null: none) while it waits, so
    // that a fetch ends with CancelledError soon after it is set; a kept connection made with
    // another flag is closed.
    void useStop(const std::atomic<bool>* stop) noexcept;

    // Sends the lines of the look-up of the system's proxy (its only lines) to log (not owned;
    // null: nowhere); returns nothing.
    void useLog(LogSink* log) noexcept { log_ = log; }

    // Makes every connection from now on use timeouts (settings::networkTimeouts() until then);
    // returns nothing.
    void useTimeouts(settings::NetworkTimeouts timeouts) noexcept { timeouts_ = timeouts; }

    // Tells watch (not owned; null: none) of every connection opened from now on; returns
    // nothing.
    void useWatch(ConnectionWatch* watch) noexcept { watch_ = watch; }

    // Tells transfers (not owned; null: none) of the body of every final answer from now on;
    // returns nothing.
    void useTransferWatch(TransferWatch* transfers) noexcept { transfers_ = transfers; }

    // Makes every request and CONNECT from now on carry userAgent (userAgentText; until then that
    // of the window program, "telmorax"); returns nothing.
    void useUserAgent(std::string userAgent) noexcept { userAgent_ = std::move(userAgent); }

private:
    // Opens a connection for url unless the open one serves its scheme, host and port and has
    // no bytes waiting, or a shared HTTP/2 connection serves them; returns true when a connection
    // opened before is used.
    bool connect(const Url& url);
    // Opens a new connection to url (through proxy when it has one) and makes it connection_,
    // or, when the server chose HTTP/2, http2_; returns true for HTTP/2.
    bool open(const Url& url, const std::optional<Proxy>& proxy, int port);
    // Sends the request for url and returns the answer's head; a kept connection that turns out
    // closed before the first byte of the answer is replaced once for the same request.
    ResponseHead send(const Url& url);
    // The GET of get and getConditional: with the validators of asked_, and answer (null: none)
    // told of the final answer.
    void fetchTo(std::string_view url, BodySink& sink, ConditionalAnswer* answer);
    // Writes the request for url on the open connection: as a stream when it speaks HTTP/2.
    void writeRequest(const Url& url);
    // Returns the head of the final answer to the request written last.
    ResponseHead readHead();
    // Hands the body of the answer at hand, framed as framing says over HTTP/1.1, to sink.
    void readBody(const BodyFraming& framing, BodySink& sink);
    // Returns true when the request at hand had no answer and may go once more over a new
    // connection: over a kept HTTP/1.1 connection no byte came since before; over HTTP/2 no frame
    // of its answer came and the session was kept or the server did not process the stream.
    [[nodiscard]] bool unanswered(bool kept, std::uint64_t before) const;
    // Returns the bytes received on the open connection so far.
    [[nodiscard]] std::uint64_t receivedBytes() const;

    TlsContext& tls_;
    SharedConnections ownShared_;              // when no other is given
    SharedConnections* shared_ = &ownShared_;
    std::unique_ptr<Connection> connection_;  // over HTTP/1.1
    std::optional<BufferedReader> reader_;
    std::shared_ptr<Http2Connection> http2_; // when the target's server speaks HTTP/2
    std::unique_ptr<Http2Stream> stream_;    // the request at hand over http2_
    // Records on error FailureClass::unreachable when it has no class, is a failure of TLS or of
    // the protocol, and no byte of the answer has come since the request began.
    void recordUnanswered(Error& error) const;
    // Records on error, when it has no cause yet, the host and port of the request at hand
    // with the system's or the library's text, and the proxy in between.
    void recordWhere(Error& error) const;

    // The bytes that the reader had received when the request at hand began.
    std::uint64_t requestStart_ = 0;
    std::string target_; // scheme://host:port of the open connection, and its proxy
    std::string where_;  // host:port of the request at hand
    std::string via_;    // the proxy of the request at hand; empty: direct
    ProxySources proxies_;
    const std::atomic<bool>* stop_ = nullptr;
    LogSink* log_ = nullptr;
    settings::NetworkTimeouts timeouts_ = settings::networkTimeouts();
    ConnectionWatch* watch_ = nullptr;
    TransferWatch* transfers_ = nullptr;
    std::string userAgent_ = programUserAgent("telmorax");
    Validators asked_; // the validators that the fetch at hand sends; empty: none
    bool sharedOnly_ = false;
};

} // namespace telmorax::downloader
