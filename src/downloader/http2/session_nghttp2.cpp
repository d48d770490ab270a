#include "downloader/http2/session.h"

#include "core/errors.h"
#include "core/text.h"
#include "downloader/http2/status_text.h"
#include "platform/network.h"

#include <nghttp2/nghttp2.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <string>
#include <thread>

// The session is driven from outside the library: nghttp2_session_mem_send gives the bytes to
// write and nghttp2_session_mem_recv takes those read. One mutex guards the session and every use
// of the connection but the reader's wait for input (a wait on the socket alone), so that the
// TLS library is used by one thread at a time. The callbacks only record what came for each
// stream; the connection's errors and the sinks' are raised on the threads of the streams.
// Without automatic window updates, a body's bytes count as taken only when the stream's thread
// takes them: the connection's window bounds what waits for all streams together.

namespace telmorax::downloader {
namespace {

constexpr std::string_view offer("\x02h2\x08http/1.1", 12);
constexpr std::size_t readBytes = 64 * 1024;
// As the HTTP/1.1 reader: the distinct names of one head.
constexpr std::size_t maxHeaderNames = 10'000;
// What each field adds to the size of a header list (RFC 9113, SETTINGS_MAX_HEADER_LIST_SIZE).
constexpr std::size_t fieldOverhead = 32;
// How often a stream's wait looks at its stop flag, and the reader's wait at the connection's end.
constexpr auto stopSlice = std::chrono::milliseconds(50);
constexpr int readerSliceMilliseconds = 50;

// The most of a body that a stream's thread takes in one piece.
constexpr std::size_t takeBytes = 1u << 20;

constexpr const char* headEndedEarly = "Connection was closed before full request has been made";
constexpr const char* bodyEndedEarly = "Server terminated connection prematurely";

using Clock = std::chrono::steady_clock;

struct CallbacksDeleter {
    void operator()(nghttp2_session_callbacks* callbacks) const noexcept {
        nghttp2_session_callbacks_del(callbacks);
    }
};

struct OptionDeleter {
    void operator()(nghttp2_option* option) const noexcept { nghttp2_option_del(option); }
};

// Raises a copy of the error in failure, of its own kind (each stream's thread records its own
// cause on it).
[[noreturn]] void raiseCopy(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const CancelledError& error) {
        throw CancelledError(error);
    } catch (const ProxyError& error) {
        throw ProxyError(error);
    } catch (const LibraryError& error) {
        throw LibraryError(error);
    } catch (const OSError& error) {
        throw OSError(error);
    } catch (const SslError& error) {
        throw SslError(error);
    } catch (const ProtocolError& error) {
        throw ProtocolError(error);
    } catch (const Error& error) {
        throw ProtocolError(error.message());
    } catch (...) {
        throw ProtocolError("the HTTP/2 connection failed");
    }
}

// What came for one stream; guarded by its connection's mutex.
struct StreamState {
    std::int32_t id = -1;
    bool begun = false;    // a frame of the answer has come
    bool headDone = false; // the final answer's head has come
    bool closed = false;
    std::uint32_t errorCode = 0;
    std::string failure; // what a callback refused
    ResponseHead head;
    int interim = 0;
    std::size_t headBytes = 0;
    std::size_t trailerBytes = 0;
    std::int64_t length = -1; // the final answer's Content-Length; -1: none
    std::uint64_t bodyBytes = 0;
    std::deque<std::string> pending; // body bytes received, not yet taken by the stream's thread
    std::size_t pendingBytes = 0;
    Clock::time_point lastByte;
    std::condition_variable news; // told when the reader has recorded something for it
    bool touched = false;         // recorded in the reader's present batch
};

class SharedConnection;

class StreamHandle final : public Http2Stream {
public:
    StreamHandle(std::shared_ptr<SharedConnection> connection, std::shared_ptr<StreamState> state,
                 const std::atomic<bool>* stop, int stallSeconds)
        : connection_(std::move(connection)), state_(std::move(state)), stop_(stop),
          stall_(std::chrono::seconds(stallSeconds)) {}
    ~StreamHandle() override;
    StreamHandle(const StreamHandle&) = delete;
    StreamHandle& operator=(const StreamHandle&) = delete;

    ResponseHead finalHead() override;
    void readBody(BodySink& sink) override;
    [[nodiscard]] bool answerBegun() const noexcept override;
    [[nodiscard]] bool notProcessed() const noexcept override;

private:
    // Hands piece to sink within the body's bounds.
    void deliver(std::string_view piece, BodySink& sink);

    std::shared_ptr<SharedConnection> connection_;
    std::shared_ptr<StreamState> state_;
    const std::atomic<bool>* stop_;
    std::chrono::seconds stall_;
};

class SharedConnection final : public Http2Connection,
                               public std::enable_shared_from_this<SharedConnection> {
public:
    explicit SharedConnection(std::unique_ptr<Connection> connection)
        : connection_(std::move(connection)) {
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
        nghttp2_option_set_no_auto_window_update(option.get(), 1);
        if (nghttp2_session_client_new2(&session_, callbacks.get(), this, option.get()) != 0) {
            throw LibraryError("nghttp2: could not make the session");
        }
        const std::array<nghttp2_settings_entry, 4> settings{{
            {NGHTTP2_SETTINGS_ENABLE_PUSH, 0},
            {NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, maxConcurrentStreams},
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
        connection_->useStop(&stop_);
    }

    ~SharedConnection() override {
        stop_.store(true, std::memory_order_release);
        if (reader_.joinable()) {
            reader_.join();
        }
        nghttp2_session_del(session_);
    }
    SharedConnection(const SharedConnection&) = delete;
    SharedConnection& operator=(const SharedConnection&) = delete;

    // Sends the preface and the settings, then starts the reader thread.
    void start() {
        {
            const std::lock_guard<std::mutex> guard(mutex_);
            flushLocked();
        }
        reader_ = std::thread([this] { readLoop(); });
    }

    std::unique_ptr<Http2Stream> request(const std::vector<HeaderField>& headers,
                                         const std::atomic<bool>* stop,
                                         int stallSeconds) override {
        std::vector<nghttp2_nv> fields;
        fields.reserve(headers.size());
        for (const HeaderField& field : headers) {
            fields.push_back({reinterpret_cast<std::uint8_t*>(const_cast<char*>(field.name.data())),
                              reinterpret_cast<std::uint8_t*>(const_cast<char*>(field.value.data())),
                              field.name.size(), field.value.size(), NGHTTP2_NV_FLAG_NONE});
        }
        auto state = std::make_shared<StreamState>();
        const std::lock_guard<std::mutex> guard(mutex_);
        if (!takesStreamsLocked()) {
            if (failure_ && !goaway_) {
                raiseCopy(failure_);
            }
            throw ProtocolError("the HTTP/2 session takes no new stream");
        }
        const std::int32_t id =
            nghttp2_submit_request(session_, nullptr, fields.data(), fields.size(), nullptr, nullptr);
        if (id < 0) {
            throw ProtocolError(std::string("the HTTP/2 session takes no new stream: ") +
                                nghttp2_strerror(id));
        }
        state->id = id;
        state->lastByte = Clock::now();
        streams_[id] = state;
        try {
            flushLocked();
        } catch (...) {
            streams_.erase(id);
            throw;
        }
        return std::make_unique<StreamHandle>(shared_from_this(), std::move(state), stop,
                                              stallSeconds);
    }

    [[nodiscard]] bool takesStreams() const noexcept override {
        const std::lock_guard<std::mutex> guard(mutex_);
        return takesStreamsLocked();
    }

    [[nodiscard]] std::uint32_t streamLimit() const noexcept override {
        const std::lock_guard<std::mutex> guard(mutex_);
        const std::uint32_t server =
            nghttp2_session_get_remote_settings(session_, NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS);
        return std::max<std::uint32_t>(1, std::min(server, maxConcurrentStreams));
    }

    // Raises the failure of stream, when it has one (its state as the callbacks left it, or the
    // connection's end); endedEarly is the text of a stream that ended before its part did.
    // Called under mutex_.
    void checkLocked(const StreamState& stream, const char* endedEarly) const {
        if (!stream.failure.empty()) {
            throw ProtocolError(stream.failure);
        }
        if (notProcessedLocked(stream)) {
            throw ProtocolError("stream not processed by the server (GOAWAY or REFUSED_STREAM)");
        }
        if (stream.closed && stream.errorCode != 0) {
            throw ProtocolError(std::string("stream reset: ") +
                                nghttp2_http2_strerror(stream.errorCode));
        }
        if (stream.closed && !stream.headDone) {
            throw ProtocolError(endedEarly);
        }
        if (!stream.closed && ended_) {
            if (failure_) {
                raiseCopy(failure_);
            }
            throw ProtocolError(endedEarly);
        }
    }

    // Returns true when the server did not process stream. Called under mutex_.
    [[nodiscard]] bool notProcessedLocked(const StreamState& stream) const noexcept {
        return !stream.begun && (stream.errorCode == NGHTTP2_REFUSED_STREAM ||
                                 (goaway_ && stream.id > lastStreamId_));
    }

    // Waits, under lock, until the reader has news, at most one slice: raises CancelledError once
    // stop is set, and the system's time-out when stream has had no byte for stall.
    void waitLocked(std::unique_lock<std::mutex>& lock, StreamState& stream,
                    const std::atomic<bool>* stop, std::chrono::seconds stall) {
        if (stop != nullptr && stop->load(std::memory_order_acquire)) {
            throw CancelledError("cancelled");
        }
        const auto deadline = stream.lastByte + stall;
        const auto now = Clock::now();
        if (now >= deadline) {
            throw platform::timedOutError(); // no byte for the stream within the stall time-out
        }
        stream.news.wait_for(lock, std::min<Clock::duration>(stopSlice, deadline - now));
    }

    // Counts bytes of stream as taken, so that the server may send more. Called under mutex_;
    // raises what the write raises.
    void consumeLocked(std::int32_t id, std::size_t bytes) {
        if (bytes == 0 || ended_) {
            return;
        }
        nghttp2_session_consume(session_, id, bytes);
        flushLocked();
    }

    // Ends stream (its thread has gone): a stream still open is reset, and what waited of its
    // body counts as taken. Raises nothing.
    void abandon(StreamState& stream) noexcept {
        const std::lock_guard<std::mutex> guard(mutex_);
        try {
            if (stream.pendingBytes != 0) {
                nghttp2_session_consume(session_, stream.id, stream.pendingBytes);
                stream.pending.clear();
                stream.pendingBytes = 0;
            }
            if (!stream.closed && !ended_) {
                nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, stream.id, NGHTTP2_CANCEL);
            }
            streams_.erase(stream.id);
            if (!ended_) {
                flushLocked();
            }
        } catch (...) {
            // A connection that cannot be written has failed for every stream (flushLocked).
        }
    }

    std::mutex& mutex() noexcept { return mutex_; }

private:
    [[nodiscard]] bool takesStreamsLocked() const noexcept {
        return !failure_ && !ended_ && !goaway_;
    }

    // Writes what the session has to send. Called under mutex_; a failure of the write (or of
    // the session) ends the connection for every stream.
    void flushLocked() {
        try {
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
                connection_->writeAll(out);
            }
            tellTouchedLocked();
        } catch (...) {
            failLocked(std::current_exception());
            throw;
        }
    }

    // Records failure as the connection's end. Called under mutex_.
    void failLocked(std::exception_ptr failure) noexcept {
        if (!failure_) {
            failure_ = std::move(failure);
        }
        ended_ = true;
        tellAllLocked();
    }

    // Tells every stream's thread that the connection has news for all. Called under mutex_.
    void tellAllLocked() noexcept {
        for (StreamState* stream : touched_) {
            stream->touched = false;
        }
        touched_.clear();
        tellAllAfterBatch_ = false;
        for (auto& [id, stream] : streams_) {
            stream->news.notify_all();
        }
    }

    // Tells the threads of the streams that the last batch touched. Called under mutex_.
    void tellTouchedLocked() noexcept {
        for (StreamState* stream : touched_) {
            stream->touched = false;
            stream->news.notify_all();
        }
        touched_.clear();
    }

    // Marks stream as touched by the batch at hand.
    void touch(StreamState& stream) noexcept {
        if (!stream.touched) {
            stream.touched = true;
            try {
                touched_.push_back(&stream);
            } catch (...) {
                tellAllAfterBatch_ = true;
            }
        }
    }

    // The reader thread: waits for the server's bytes (on the socket, without the lock, unless
    // the TLS library holds some already), reads them and feeds the session, until the
    // connection ends, fails, or the object ends.
    void readLoop() noexcept {
        std::string buffer(readBytes, '\0');
        try {
            for (;;) {
                bool held = false;
                {
                    const std::lock_guard<std::mutex> guard(mutex_);
                    if (ended_) {
                        return;
                    }
                    if (nghttp2_session_want_read(session_) == 0 &&
                        nghttp2_session_want_write(session_) == 0) {
                        ended_ = true; // after a GOAWAY, every stream done
                        tellAllLocked();
                        return;
                    }
                    held = connection_->holdsInput();
                }
                if (stop_.load(std::memory_order_acquire)) {
                    throw CancelledError("cancelled");
                }
                if (!held && !connection_->awaitInput(readerSliceMilliseconds)) {
                    continue;
                }
                {
                    const std::lock_guard<std::mutex> guard(mutex_);
                    const std::size_t got = connection_->readSome(buffer.data(), buffer.size());
                    if (got == 0) {
                        ended_ = true; // the server closed: streams not done end early
                        tellAllLocked();
                        return;
                    }
                    const bool goawayBefore = goaway_;
                    const auto taken = nghttp2_session_mem_recv(
                        session_, reinterpret_cast<const std::uint8_t*>(buffer.data()), got);
                    if (taken < 0) {
                        throw ProtocolError(std::string("HTTP/2: ") +
                                            nghttp2_strerror(static_cast<int>(taken)));
                    }
                    if (goaway_ != goawayBefore || tellAllAfterBatch_) {
                        tellAllLocked();
                    }
                    flushLocked(); // and tells the streams touched
                }
            }
        } catch (...) {
            const std::lock_guard<std::mutex> guard(mutex_);
            failLocked(std::current_exception());
        }
    }

    // Returns the stream with id, or null for one that no thread waits for any more.
    StreamState* find(std::int32_t id) noexcept {
        const auto found = streams_.find(id);
        return found == streams_.end() ? nullptr : found->second.get();
    }

    static SharedConnection& self(void* data) { return *static_cast<SharedConnection*>(data); }

    static int onBeginHeaders(nghttp2_session*, const nghttp2_frame* frame, void* data) {
        if (frame->hd.type == NGHTTP2_HEADERS) {
            SharedConnection& connection = self(data);
            if (StreamState* stream = connection.find(frame->hd.stream_id)) {
                stream->begun = true;
                stream->lastByte = Clock::now();
                connection.touch(*stream);
            }
        }
        return 0;
    }

    static int onHeader(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name,
                        std::size_t nameLength, const std::uint8_t* value, std::size_t valueLength,
                        std::uint8_t, void* data) noexcept {
        if (frame->hd.type != NGHTTP2_HEADERS) {
            return 0;
        }
        StreamState* found = self(data).find(frame->hd.stream_id);
        if (found == nullptr) {
            return 0;
        }
        StreamState& stream = *found;
        self(data).touch(stream);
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
        SharedConnection& connection = self(data);
        if (frame->hd.type == NGHTTP2_GOAWAY) {
            connection.goaway_ = true;
            connection.lastStreamId_ = frame->goaway.last_stream_id;
            return 0;
        }
        if (frame->hd.type != NGHTTP2_HEADERS) {
            return 0;
        }
        StreamState* found = connection.find(frame->hd.stream_id);
        if (found == nullptr || found->headDone) {
            return 0;
        }
        StreamState& stream = *found;
        connection.touch(stream);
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

    static int onData(nghttp2_session* session, std::uint8_t, std::int32_t id,
                      const std::uint8_t* bytes, std::size_t length, void* data) noexcept {
        SharedConnection& connection = self(data);
        StreamState* stream = connection.find(id);
        if (stream == nullptr) {
            // Nobody waits for it: taken at once, so that the window stays open.
            nghttp2_session_consume(session, id, length);
            return 0;
        }
        try {
            stream->pending.emplace_back(reinterpret_cast<const char*>(bytes), length);
            stream->pendingBytes += length;
            stream->lastByte = Clock::now();
            connection.touch(*stream);
        } catch (...) {
            stream->failure = "not enough memory for the answer";
            return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
        }
        return 0;
    }

    static int onStreamClose(nghttp2_session*, std::int32_t id, std::uint32_t errorCode,
                             void* data) noexcept {
        SharedConnection& connection = self(data);
        if (StreamState* stream = connection.find(id)) {
            stream->closed = true;
            stream->errorCode = errorCode;
            connection.touch(*stream);
        }
        return 0;
    }

    std::unique_ptr<Connection> connection_;
    nghttp2_session* session_ = nullptr;
    mutable std::mutex mutex_;
    std::map<std::int32_t, std::shared_ptr<StreamState>> streams_;
    std::vector<StreamState*> touched_; // streams with news in the batch at hand
    bool tellAllAfterBatch_ = false;    // touched_ could not hold one
    std::exception_ptr failure_; // the connection's failure, raised on every stream not done
    bool ended_ = false;         // no byte comes any more (closed, failed, or all done)
    bool goaway_ = false;
    std::int32_t lastStreamId_ = 0;
    std::atomic<bool> stop_{false};
    std::thread reader_;
};

StreamHandle::~StreamHandle() {
    connection_->abandon(*state_);
}

ResponseHead StreamHandle::finalHead() {
    std::unique_lock<std::mutex> lock(connection_->mutex());
    for (;;) {
        if (state_->headDone) {
            return state_->head;
        }
        connection_->checkLocked(*state_, headEndedEarly);
        connection_->waitLocked(lock, *state_, stop_, stall_);
    }
}

void StreamHandle::readBody(BodySink& sink) {
    for (;;) {
        std::string piece;
        {
            std::unique_lock<std::mutex> lock(connection_->mutex());
            for (;;) {
                if (stop_ != nullptr && stop_->load(std::memory_order_acquire)) {
                    throw CancelledError("cancelled"); // also while the body keeps coming
                }
                if (!state_->pending.empty()) {
                    // At most about takeBytes at a time, so that a large body is never held
                    // twice.
                    piece = std::move(state_->pending.front());
                    state_->pending.pop_front();
                    while (!state_->pending.empty() &&
                           piece.size() + state_->pending.front().size() <= takeBytes) {
                        piece += state_->pending.front();
                        state_->pending.pop_front();
                    }
                    state_->pendingBytes -= piece.size();
                    connection_->consumeLocked(state_->id, piece.size());
                    break;
                }
                if (state_->closed && state_->failure.empty() && state_->errorCode == 0) {
                    if (state_->length >= 0 &&
                        state_->bodyBytes != static_cast<std::uint64_t>(state_->length)) {
                        throw ProtocolError("Received length doesn't match expected length. Wanted " +
                                            std::to_string(state_->length) +
                                            " got: " + std::to_string(state_->bodyBytes));
                    }
                    return;
                }
                connection_->checkLocked(*state_, bodyEndedEarly);
                connection_->waitLocked(lock, *state_, stop_, stall_);
            }
        }
        deliver(piece, sink);
    }
}

void StreamHandle::deliver(std::string_view piece, BodySink& sink) {
    state_->bodyBytes += piece.size(); // only this thread touches the count once the head is done
    if (state_->bodyBytes > maxBodyBytes) {
        throw ProtocolError("response body larger than " + std::to_string(maxBodyBytes >> 30) +
                            " GiB");
    }
    if (state_->length >= 0 && state_->bodyBytes > static_cast<std::uint64_t>(state_->length)) {
        throw ProtocolError("response body longer than its Content-Length");
    }
    sink.take(piece);
}

bool StreamHandle::answerBegun() const noexcept {
    const std::lock_guard<std::mutex> guard(connection_->mutex());
    return state_->begun;
}

bool StreamHandle::notProcessed() const noexcept {
    const std::lock_guard<std::mutex> guard(connection_->mutex());
    return connection_->notProcessedLocked(*state_);
}

} // namespace

std::string_view alpnOffer() noexcept {
    return offer;
}

std::shared_ptr<Http2Connection> http2Connection(std::unique_ptr<Connection> connection) {
    auto shared = std::make_shared<SharedConnection>(std::move(connection));
    shared->start();
    return shared;
}

} // namespace telmorax::downloader
