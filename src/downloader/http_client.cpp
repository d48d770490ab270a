#include "downloader/http_client.h"

#include "core/errors.h"
#include "core/text.h"
#include "downloader/http/response.h"
#include "downloader/proxy/tunnel.h"
#include "downloader/tls/tls.h"
#include "platform/network.h"
#include "settings/settings.h"
#include "telmorax/version.h"

#include <new>
#include <stdexcept>

namespace telmorax::downloader {
namespace {

constexpr int maxRedirects = 5;

// A plain TCP connection of the client.
class PlainConnection final : public Connection {
public:
    explicit PlainConnection(std::unique_ptr<platform::TcpConnection> tcp) : tcp_(std::move(tcp)) {}
    std::size_t readSome(char* buffer, std::size_t size) override {
        return tcp_->readSome(buffer, size);
    }
    void writeAll(std::string_view bytes) override { tcp_->writeAll(bytes); }
    bool hasPendingInput() override { return tcp_->hasPendingInput(); }
    bool awaitInput(int milliseconds) noexcept override { return tcp_->awaitInput(milliseconds); }
    void useStop(const std::atomic<bool>* stop) noexcept override { tcp_->useStop(stop); }

private:
    std::unique_ptr<platform::TcpConnection> tcp_;
};

bool isRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

int portOf(const Url& url) {
    if (!url.port.empty()) {
        const long long port = parseDecimal(url.port);
        if (port < 0 || port > 65535) {
            throw ValueError("invalid port: " + url.port);
        }
        return static_cast<int>(port);
    }
    return url.scheme == "https" ? 443 : 80;
}

// The sink of a body, watched: an error of the sink itself (a file that cannot be written, data
// that cannot be unpacked) is no failure of the connection.
class WatchedSink final : public BodySink {
public:
    explicit WatchedSink(BodySink& sink) : sink_(sink) {}
    void take(std::string_view piece) override {
        try {
            sink_.take(piece);
        } catch (...) {
            failed_ = true;
            throw;
        }
    }
    // Returns true once the sink has raised.
    [[nodiscard]] bool failed() const noexcept { return failed_; }

private:
    BodySink& sink_;
    bool failed_ = false;
};

// The sink of a final answer's body that tells a transfer watch of each piece.
class CountedSink final : public BodySink {
public:
    CountedSink(BodySink& sink, TransferWatch& watch) : sink_(sink), watch_(watch) {}
    void take(std::string_view piece) override {
        watch_.received(piece.size());
        sink_.take(piece);
    }

private:
    BodySink& sink_;
    TransferWatch& watch_;
};

std::string hostText(const Url& url) {
    return bracketedHost(url.host);
}

// Returns url as it was asked for: scheme, host, port when given, path and query.
std::string urlText(const Url& url) {
    std::string text = url.scheme + "://" + hostText(url);
    if (!url.port.empty()) {
        text += ":" + url.port;
    }
    if (url.path.empty() || url.path.front() != '/') {
        text += '/';
    }
    text += url.path;
    if (!url.query.empty()) {
        text += "?" + url.query;
    }
    return text;
}

} // namespace

std::string programUserAgent(std::string_view program) {
    return userAgentText(generated::programVersion, program, generated::programPlatform);
}

HttpClient::HttpClient(TlsContext& tls) : tls_(tls) {
    tls_.get();
}

HttpClient::~HttpClient() {
    close();
}

void HttpClient::close() noexcept {
    stream_.reset();
    if (http2_ && shared_ == &ownShared_) {
        ownShared_.forget(target_); // shared with no other client: closed like an HTTP/1.1 one
    }
    http2_.reset();
    reader_.reset();
    connection_.reset();
    target_.clear();
}

void HttpClient::useProxies(ProxySources sources) {
    close();
    proxies_ = std::move(sources);
}

void HttpClient::useSharedConnections(SharedConnections& shared) noexcept {
    close();
    shared_ = &shared;
}

std::uint32_t HttpClient::sharedStreams() const noexcept {
    return http2_ && http2_->takesStreams() ? http2_->streamLimit() : 0;
}

void HttpClient::useStop(const std::atomic<bool>* stop) noexcept {
    if (stop != stop_) {
        close();
        stop_ = stop;
    }
}

bool HttpClient::connect(const Url& url) {
    const int port = portOf(url);
    if (sharedOnly_) {
        where_ = hostText(url) + ":" + std::to_string(port);
        const std::string origin = url.scheme + "://" + where_;
        if (http2_ && target_.rfind(origin, 0) == 0 && http2_->takesStreams()) {
            return true;
        }
        close();
        if (url.scheme != "https" || alpnOffer().empty()) {
            throw NoSharedConnection();
        }
        SharedConnections::Opened opened = shared_->awaitOpened(origin, stop_);
        if (!opened.connection) {
            throw NoSharedConnection();
        }
        http2_ = std::move(opened.connection);
        target_ = std::move(opened.target);
        const std::size_t via = target_.find(" via ");
        via_ = via == std::string::npos ? std::string() : target_.substr(via + 5);
        return true;
    }
    const std::optional<Proxy> proxy = proxyFor(proxies_, url, SystemProxyAsk{stop_, log_});
    where_ = hostText(url) + ":" + std::to_string(port);
    via_ = proxy ? proxy->display() : std::string();
    const std::string target =
        url.scheme + "://" + where_ + (proxy ? " via " + proxy->display() : std::string());
    bool replaced = false;
    if (target == target_ && http2_) {
        if (http2_->takesStreams()) {
            return true;
        }
    } else if (target == target_ && connection_) {
        // Bytes that came before this request was written (an answer nobody asked for, bytes
        // after the last answer's end) or a close of the server's: the connection is out of
        // step, and a new one takes the request.
        if (reader_->buffered() == 0 && !connection_->hasPendingInput()) {
            return true;
        }
        replaced = true;
    }
    close();
    if (replaced && watch_ != nullptr) {
        watch_->closedByServer();
    }
    if (url.scheme == "https" && !alpnOffer().empty()) {
        // Where the server speaks HTTP/2, one connection serves every client of the fetches.
        SharedConnections::Found found = shared_->acquire(target, stop_);
        if (found.connection) {
            http2_ = std::move(found.connection);
            target_ = target;
            return true;
        }
        if (found.open) {
            bool http2 = false;
            try {
                http2 = open(url, proxy, port);
            } catch (...) {
                shared_->finishOpening(target, nullptr, false);
                throw;
            }
            shared_->finishOpening(target, http2 ? http2_ : nullptr, !http2);
            target_ = target;
            return false;
        }
    }
    open(url, proxy, port);
    target_ = target;
    return false;
}

bool HttpClient::open(const Url& url, const std::optional<Proxy>& proxy, int port) {
    if (watch_ != nullptr) {
        watch_->opening();
    }
    auto tcp = proxy ? openTunnel(*proxy, url.host, port, timeouts_, stop_, proxies_.handshakes,
                                  userAgent_)
                     : platform::connectTcp(url.host, port, timeouts_.connectSeconds,
                                            timeouts_.stallSeconds, stop_);
    if (url.scheme == "https") {
        connection_ = tlsConnection(tls_, std::move(tcp), url.host, port);
    } else {
        connection_ = std::make_unique<PlainConnection>(std::move(tcp));
    }
    requestStart_ = 0;
    if (url.scheme == "https" && !alpnOffer().empty() &&
        connection_->applicationProtocol() == "h2") {
        http2_ = http2Connection(std::move(connection_));
        return true;
    }
    reader_.emplace(*connection_);
    return false;
}

void HttpClient::writeRequest(const Url& url) {
    if (http2_) {
        stream_.reset();
        stream_ = http2_->request(http2RequestHeaders(url, userAgent_, asked_), stop_,
                                  timeouts_.stallSeconds);
    } else {
        connection_->writeAll(requestBytes(url, userAgent_, asked_));
    }
}

ResponseHead HttpClient::readHead() {
    return http2_ ? stream_->finalHead() : readFinalResponseHead(*reader_);
}

void HttpClient::readBody(const BodyFraming& framing, BodySink& sink) {
    if (http2_) {
        stream_->readBody(sink);
    } else {
        readBodyTo(*reader_, framing, sink);
    }
}

bool HttpClient::unanswered(bool kept, std::uint64_t before) const {
    if (http2_) {
        return !(stream_ && stream_->answerBegun()) &&
               (kept || (stream_ && stream_->notProcessed()));
    }
    return kept && reader_->received() == before;
}

std::uint64_t HttpClient::receivedBytes() const {
    return http2_ ? 0 : reader_->received();
}

ResponseHead HttpClient::send(const Url& url) {
    const bool kept = connect(url);
    const std::uint64_t before = receivedBytes();
    requestStart_ = before;
    try {
        // A new connection's TLS handshake runs with its first write (before it, where the
        // build offers HTTP/2).
        writeRequest(url);
        if (!kept && watch_ != nullptr) {
            watch_->opened();
        }
        return readHead();
    } catch (const CancelledError&) {
        throw;
    } catch (const Error&) {
        if (!unanswered(kept, before)) {
            throw;
        }
    }
    // The server closed the kept connection before the first byte of this answer (or did not
    // process its stream): the request goes once more, over a new connection. No other request
    // is ever repeated. An HTTP/2 server's GOAWAY ends its connection in order (a limit of its
    // requests), which asks for no fewer connections.
    const bool wasHttp2 = http2_ != nullptr;
    close();
    if (!wasHttp2 && watch_ != nullptr) {
        watch_->closedByServer();
    }
    connect(url);
    requestStart_ = receivedBytes();
    writeRequest(url);
    if (watch_ != nullptr) {
        watch_->opened();
    }
    return readHead();
}

std::string HttpClient::get(std::string_view text) {
    BodyText body;
    get(text, body);
    return std::move(body.text);
}

void HttpClient::get(std::string_view text, BodySink& target) {
    asked_ = {};
    fetchTo(text, target, nullptr);
}

ConditionalAnswer HttpClient::getConditional(std::string_view text, const Validators& validators,
                                             BodySink& target) {
    asked_ = validators;
    ConditionalAnswer answer;
    try {
        fetchTo(text, target, &answer);
    } catch (...) {
        asked_ = {};
        throw;
    }
    asked_ = {};
    return answer;
}

void HttpClient::fetchTo(std::string_view text, BodySink& target, ConditionalAnswer* answer) {
    WatchedSink sink(target);
    Url url = parseUrl(text);
    const bool startedPlain = url.scheme == "http";
    for (int redirects = 0;; ++redirects) {
        if (url.scheme.empty()) {
            throw ValueError("No uri scheme supplied.");
        }
        std::optional<HttpRequestError> failed;
        try {
            const ResponseHead head = send(url);
            const BodyFraming framing = bodyFraming(head);
            // Only the final answer's body goes to the sink; a redirect's or an error's is read
            // (bounded) and dropped.
            // A 304 to validators that were sent is no body: the kept copy is current.
            const bool notModified = answer != nullptr && head.statusCode == 304 && !asked_.empty();
            const bool passedOn = !(isRedirect(head.statusCode) && redirects < maxRedirects) &&
                                  (head.statusCode < 400 || head.statusCode > 599) &&
                                  !notModified;
            if (passedOn && transfers_ != nullptr) {
                transfers_->started(framing.kind == BodyKind::length
                                        ? static_cast<std::int64_t>(framing.length)
                                        : -1);
                CountedSink counted(sink, *transfers_);
                readBody(framing, counted);
                transfers_->ended();
            } else if (passedOn) {
                readBody(framing, sink);
            } else {
                DroppedBody dropped;
                readBody(framing, dropped);
            }
            if (http2_) {
                stream_.reset(); // ended whole
                if (!http2_->takesStreams()) {
                    close();
                }
            } else if (!connectionPersists(head, framing)) {
                close();
            }
            if (isRedirect(head.statusCode) && redirects < maxRedirects) {
                const std::string* location = head.headers.first("location");
                if (location == nullptr || location->empty()) {
                    throw ProtocolError("location header expected");
                }
                url = redirectTarget(url, *location);
                // A redirect never leaves HTTPS: a fetch that began over TLS goes on over TLS,
                // and no scheme but http and https is ever fetched (a target without a scheme is
                // refused at the top of the loop).
                if (!url.scheme.empty() && url.scheme != "https" &&
                    !(startedPlain && url.scheme == "http")) {
                    throw ProtocolError("redirect to a URL that is not https refused: " +
                                        shownText(*location));
                }
                continue;
            }
            if (notModified) {
                answer->notModified = true;
                return;
            }
            if (passedOn) {
                if (answer != nullptr) {
                    const std::string* etag = head.headers.first("etag");
                    const std::string* since = head.headers.first("last-modified");
                    answer->validators = {etag ? keptValidator(*etag) : std::string(),
                                          since ? keptValidator(*since) : std::string()};
                }
                return;
            }
            // The answer was read whole: the connection stays for the next request.
            failed.emplace(head.statusText, head.statusCode);
            if (const std::string* retryAfter = head.headers.first("retry-after")) {
                failed->setRetryAfter(*retryAfter); // a busy server's word on when to come back
            }
        } catch (const CancelledError&) {
            close();
            throw;
        } catch (Error& error) {
            if (!sink.failed()) {
                recordUnanswered(error);
            }
            close();
            if (!sink.failed()) {
                recordWhere(error);
            }
            throw;
        } catch (const std::bad_alloc&) {
            // The bounds keep an answer below what a machine holds; should memory still run out,
            // it is an error of a known kind like any other failed answer.
            close();
            throw ValueError("not enough memory for the answer");
        } catch (const std::length_error&) {
            close();
            throw ValueError("not enough memory for the answer");
        }
        // The URL may be a redirect's Location: shown escaped and bounded like the status.
        failed->setCause("HTTP " + failed->message() + ": " + shownText(urlText(url)) +
                         (via_.empty() ? std::string() : " via proxy " + via_));
        throw *failed;
    }
}

void HttpClient::recordUnanswered(Error& error) const {
    if (error.failureClass() != FailureClass::unknown ||
        (dynamic_cast<const SslError*>(&error) == nullptr &&
         dynamic_cast<const ProtocolError*>(&error) == nullptr)) {
        return;
    }
    if (http2_ ? !(stream_ && stream_->answerBegun())
               : !reader_ || reader_->received() == requestStart_) {
        // Closed (or cut off in its TLS handshake) before the first byte of an answer: the
        // server dropped the connection, as one that cannot take it.
        error.setFailureClass(FailureClass::unreachable);
    }
}

void HttpClient::recordWhere(Error& error) const {
    if (!error.cause().empty() || dynamic_cast<const ProxyError*>(&error) != nullptr) {
        // The error said where it arose already; the proxy's own errors name the proxy.
        if (!via_.empty() && !error.cause().empty()) {
            error.setCause(error.cause() + " via proxy " + via_);
        }
        return;
    }
    if (where_.empty()) {
        return;
    }
    error.setCause(where_ + ": " + error.message() +
                   (via_.empty() ? std::string() : " via proxy " + via_));
}

} // namespace telmorax::downloader
