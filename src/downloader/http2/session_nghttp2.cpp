#include "downloader/http2/session.h"

#include "core/errors.h"
#include "core/text.h"
#include "downloader/http2/status_text.h"

#include <nghttp2/nghttp2.h>

#include <array>
#include <string>

// The session is driven from outside the library: nghttp2_session_mem_send gives the bytes to
// write and nghttp2_session_mem_recv takes those read, so that the connection's errors and the
// sink's are raised here, never through the library's callbacks. The callbacks only record what
// came for the stream at hand; a body's bytes wait in pending_ for at most one read.

namespace telmorax::downloader {
namespace {

constexpr std::string_view offer("\x02h2\x08http/1.1", 12);
constexpr std::size_t readBytes = 64 * 1024;
// As the HTTP/1.1 reader: the distinct names of one head.
constexpr std::size_t maxHeaderNames = 10'000;
// What each field adds to the size of a header list (RFC 9113, SETTINGS_MAX_HEADER_LIST_SIZE).
constexpr std::size_t fieldOverhead = 32;

struct CallbacksDeleter {
    void operator()(nghttp2_session_callbacks* callbacks) const noexcept {
        nghttp2_session_callbacks_del(callbacks);
    }
};

struct OptionDeleter {
    void operator()(nghttp2_option* option) const noexcept { nghttp2_option_del(option); }
};

class NgHttp2Session final : public Http2Session {
public:
    explicit NgHttp2Session(Connection& connection) : connection_(connection) {
        nghttp2_session_callbacks* rawCallbacks = nullptr;
        if (nghttp2_session_callbacks_new(&rawCallbacks) != 0) {
            throw LibraryError("nghttp2: could not make the session's callbacks");
        }
        const std::unique_ptr<nghttp2_session_callbacks, CallbacksDeleter> callbacks(rawCallbacks);
        nghttp2_session_callbacks_set_on_begin_headers_callback(callbacks.get(), onBeginHeaders);
        nghttp2_session_callbacks_set_on_header_callback(callbacks.get(), onHeader);
        nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks.get(), onFrame);
        nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks.get(), onData);
        nghttp2_session_callbacks_set_on_stream_close_callback(callbacks.get(), onStreamClose);
        nghttp2_option* rawOption = nullptr;
        if (nghttp2_option_new(&rawOption) != 0) {
            throw LibraryError("nghttp2: could not make the session's options");
        }
        const std::unique_ptr<nghttp2_option, OptionDeleter> option(rawOption);
        nghttp2_option_set_peer_max_concurrent_streams(option.get(), maxConcurrentStreams);
        if (nghttp2_session_client_new2(&session_, callbacks.get(), this, option.get()) != 0) {
            throw LibraryError("nghttp2: could not make the session");
        }
        const std::array<nghttp2_settings_entry, 3> settings{{
            {NGHTTP2_SETTINGS_ENABLE_PUSH, 0},
            {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, static_cast<std::uint32_t>(http2WindowBytes)},
            {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE, static_cast<std::uint32_t>(maxHeadBytes)},
        }};
        if (nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, settings.data(),
                                    settings.size()) != 0 ||
            nghttp2_session_set_local_window_size(session_, NGHTTP2_FLAG_NONE, 0,
                                                  http2WindowBytes) != 0) {
            nghttp2_session_del(session_);
            throw LibraryError("nghttp2: could not set the session's settings");
        }
    }

    ~NgHttp2Session() override { nghttp2_session_del(session_); }
    NgHttp2Session(const NgHttp2Session&) = delete;
    NgHttp2Session& operator=(const NgHttp2Session&) = delete;

    void request(const std::vector<HeaderField>& headers) override {
        if (failed_ || goaway_) {
            throw ProtocolError("the HTTP/2 session takes no new stream");
        }
        std::vector<nghttp2_nv> fields;
        fields.reserve(headers.size());
        for (const HeaderField& field : headers) {
            fields.push_back({reinterpret_cast<std::uint8_t*>(const_cast<char*>(field.name.data())),
                              reinterpret_cast<std::uint8_t*>(const_cast<char*>(field.value.data())),
                              field.name.size(), field.value.size(), NGHTTP2_NV_FLAG_NONE});
        }
        const std::int32_t id =
            nghttp2_submit_request(session_, nullptr, fields.data(), fields.size(), nullptr, nullptr);
        if (id < 0) {
            failed_ = true;
            throw ProtocolError(std::string("the HTTP/2 session takes no new stream: ") +
                                nghttp2_strerror(id));
        }
        stream_ = Stream{};
        stream_.id = id;
        guarded([&] { flush(); });
    }

    ResponseHead finalHead() override {
        guarded([&] {
            while (!stream_.headDone) {
                checkStream("Connection was closed before full request has been made");
                pump("Connection was closed before full request has been made");
            }
        });
        return stream_.head;
    }

    void readBody(BodySink& sink) override {
        guarded([&] {
            for (;;) {
                if (!pending_.empty()) {
                    const std::string piece = std::move(pending_);
                    pending_.clear();
                    deliver(piece, sink);
                }
                if (stream_.closed && stream_.failure.empty() && stream_.errorCode == 0) {
                    if (stream_.length >= 0 &&
                        stream_.bodyBytes != static_cast<std::uint64_t>(stream_.length)) {
                        throw ProtocolError("Received length doesn't match expected length. Wanted " +
                                            std::to_string(stream_.length) +
                                            " got: " + std::to_string(stream_.bodyBytes));
                    }
                    stream_.endedWhole = true;
                    return;
                }
                checkStream("Server terminated connection prematurely");
                pump("Server terminated connection prematurely");
            }
        });
    }

    [[nodiscard]] bool answerBegun() const noexcept override { return stream_.begun; }

    [[nodiscard]] bool notProcessed() const noexcept override {
        return !stream_.begun &&
               (stream_.errorCode == NGHTTP2_REFUSED_STREAM ||
                (goaway_ && stream_.id > lastStreamId_));
    }

    [[nodiscard]] bool reusable() const noexcept override {
        return !failed_ && !goaway_ && stream_.endedWhole && nghttp2_session_want_read(session_) != 0;
    }

    [[nodiscard]] std::uint64_t received() const noexcept override { return received_; }

private:
    struct Stream {
        std::int32_t id = -1;
        bool begun = false;    // a frame of the answer has come
        bool headDone = false; // the final answer's head has come
        bool closed = false;
        bool endedWhole = false; // its body was read to its end
        std::uint32_t errorCode = 0;
        std::string failure; // what a callback refused
        ResponseHead head;
        int interim = 0;
        std::size_t headBytes = 0;
        std::size_t trailerBytes = 0;
        std::int64_t length = -1; // the final answer's Content-Length; -1: none
        std::uint64_t bodyBytes = 0;
    };

    // Runs step; any error on the way leaves the session unfit for another stream.
    template <typename Step> void guarded(Step step) {
        try {
            step();
        } catch (...) {
            failed_ = true;
            throw;
        }
    }

    // Raises the failure of the stream at hand, when it has one: a callback's refusal, a reset,
    // a GOAWAY before it, or a session that the library has ended.
    void checkStream(const char* endedEarly) {
        if (!stream_.failure.empty()) {
            throw ProtocolError(stream_.failure);
        }
        if (notProcessed()) {
            throw ProtocolError("stream not processed by the server (GOAWAY or REFUSED_STREAM)");
        }
        if (stream_.closed && stream_.errorCode != 0) {
            throw ProtocolError(std::string("stream reset: ") +
                                nghttp2_http2_strerror(stream_.errorCode));
        }
        if (stream_.closed && !stream_.headDone) {
            throw ProtocolError(endedEarly);
        }
        if (!stream_.closed && nghttp2_session_want_read(session_) == 0 &&
            nghttp2_session_want_write(session_) == 0) {
            throw ProtocolError(endedEarly);
        }
    }

    // Hands piece to sink within the body's bounds.
    void deliver(std::string_view piece, BodySink& sink) {
        stream_.bodyBytes += piece.size();
        if (stream_.bodyBytes > maxBodyBytes) {
            throw ProtocolError("response body larger than " + std::to_string(maxBodyBytes >> 30) +
                                " GiB");
        }
        if (stream_.length >= 0 && stream_.bodyBytes > static_cast<std::uint64_t>(stream_.length)) {
            throw ProtocolError("response body longer than its Content-Length");
        }
        sink.take(piece);
    }

    // Writes what the session has to send.
    void flush() {
        std::string out;
        for (;;) {
            const std::uint8_t* data = nullptr;
            const auto got = nghttp2_session_mem_send(session_, &data);
            if (got < 0) {
                throw ProtocolError(std::string("HTTP/2: ") +
                                    nghttp2_strerror(static_cast<int>(got)));
            }
            if (got == 0) {
                break;
            }
            out.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(got));
        }
        if (!out.empty()) {
            connection_.writeAll(out);
        }
    }

    // Sends what waits, reads once from the connection and feeds the session.
    void pump(const char* endedEarly) {
        flush();
        char buffer[readBytes];
        const std::size_t got = connection_.readSome(buffer, sizeof buffer);
        if (got == 0) {
            if (goaway_ && stream_.id > lastStreamId_) {
                checkStream(endedEarly);
            }
            throw ProtocolError(endedEarly);
        }
        received_ += got;
        const auto taken = nghttp2_session_mem_recv(
            session_, reinterpret_cast<const std::uint8_t*>(buffer), got);
        if (taken < 0) {
            throw ProtocolError(std::string("HTTP/2: ") + nghttp2_strerror(static_cast<int>(taken)));
        }
        flush();
    }

    static NgHttp2Session& self(void* data) { return *static_cast<NgHttp2Session*>(data); }

    static int onBeginHeaders(nghttp2_session*, const nghttp2_frame* frame, void* data) {
        NgHttp2Session& session = self(data);
        if (frame->hd.type == NGHTTP2_HEADERS && frame->hd.stream_id == session.stream_.id) {
            session.stream_.begun = true;
        }
        return 0;
    }

    static int onHeader(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name,
                        std::size_t nameLength, const std::uint8_t* value, std::size_t valueLength,
                        std::uint8_t, void* data) noexcept {
        NgHttp2Session& session = self(data);
        Stream& stream = session.stream_;
        if (frame->hd.type != NGHTTP2_HEADERS || frame->hd.stream_id != stream.id) {
            return 0;
        }
        try {
            const std::size_t size = nameLength + valueLength + fieldOverhead;
            if (stream.headDone) {
                // A trailer section: bounded as over HTTP/1.1, and dropped.
                stream.trailerBytes += size;
                if (stream.trailerBytes > maxTrailerBytes) {
                    stream.failure = "trailer section larger than " +
                                     std::to_string(maxTrailerBytes >> 20) + " MiB";
                    return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
                }
                return 0;
            }
            stream.headBytes += size;
            if (stream.headBytes > maxHeadBytes) {
                stream.failure = "too many headers";
                return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
            }
            const std::string_view key(reinterpret_cast<const char*>(name), nameLength);
            const std::string_view text(reinterpret_cast<const char*>(value), valueLength);
            if (key == ":status") {
                const bool digits = text.size() == 3 && text.find_first_not_of("0123456789") ==
                                                            std::string_view::npos;
                if (!digits) {
                    stream.failure = "unsupported status code: " + shownText(text);
                    return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
                }
                stream.head.statusCode = std::stoi(std::string(text));
                if (stream.head.statusCode > 599) {
                    stream.failure = "unsupported status code: " + std::string(text);
                    return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
                }
                stream.head.statusText = http2StatusText(stream.head.statusCode);
                return 0;
            }
            if (!key.empty() && key.front() == ':') {
                return 0;
            }
            stream.head.headers.add(key, std::string(text));
            if (stream.head.headers.size() > maxHeaderNames) {
                stream.failure = "too many headers";
                return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
            }
            return 0;
        } catch (...) {
            stream.failure = "not enough memory for the answer";
            return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
        }
    }

    static int onFrame(nghttp2_session*, const nghttp2_frame* frame, void* data) noexcept {
        NgHttp2Session& session = self(data);
        Stream& stream = session.stream_;
        if (frame->hd.type == NGHTTP2_GOAWAY) {
            session.goaway_ = true;
            session.lastStreamId_ = frame->goaway.last_stream_id;
            return 0;
        }
        if (frame->hd.type != NGHTTP2_HEADERS || frame->hd.stream_id != stream.id ||
            stream.headDone) {
            return 0;
        }
        const int status = stream.head.statusCode;
        try {
            if (status == 101) {
                stream.failure = "unexpected " + stream.head.statusText;
                return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
            }
            if (status >= 100 && status < 200) {
                if (++stream.interim > maxInterimAnswers) {
                    stream.failure = "more than " + std::to_string(maxInterimAnswers) +
                                     " interim answers";
                    return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
                }
                stream.head = ResponseHead{};
                return 0;
            }
            stream.head.version = "2";
            const BodyFraming framing = bodyFraming(stream.head);
            if (framing.kind == BodyKind::length) {
                if (framing.length > maxBodyBytes) {
                    stream.failure = "response body larger than " +
                                     std::to_string(maxBodyBytes >> 30) + " GiB";
                    return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
                }
                stream.length = static_cast<std::int64_t>(framing.length);
            }
            stream.headDone = true;
        } catch (const Error& error) {
            stream.failure = error.message();
            return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
        } catch (...) {
            stream.failure = "not enough memory for the answer";
            return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
        }
        return 0;
    }

    static int onData(nghttp2_session*, std::uint8_t, std::int32_t id, const std::uint8_t* bytes,
                      std::size_t length, void* data) noexcept {
        NgHttp2Session& session = self(data);
        if (id != session.stream_.id) {
            return 0;
        }
        try {
            session.pending_.append(reinterpret_cast<const char*>(bytes), length);
        } catch (...) {
            session.stream_.failure = "not enough memory for the answer";
            return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
        }
        return 0;
    }

    static int onStreamClose(nghttp2_session*, std::int32_t id, std::uint32_t errorCode,
                             void* data) noexcept {
        NgHttp2Session& session = self(data);
        if (id == session.stream_.id) {
            session.stream_.closed = true;
            session.stream_.errorCode = errorCode;
        }
        return 0;
    }

    Connection& connection_;
    nghttp2_session* session_ = nullptr;
    Stream stream_;
    std::string pending_; // the body's bytes of the last read, not yet at the sink
    std::uint64_t received_ = 0;
    bool failed_ = false;
    bool goaway_ = false;
    std::int32_t lastStreamId_ = 0;
};

} // namespace

std::string_view alpnOffer() noexcept {
    return offer;
}

std::unique_ptr<Http2Session> http2Session(Connection& connection) {
    return std::make_unique<NgHttp2Session>(connection);
}

} // namespace telmorax::downloader
