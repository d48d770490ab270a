// The HTTP/2 path of the client: the bytes are what a server sends after its connection preface
// (an empty SETTINGS frame), handed out in pieces of varying size once the GET of stream 1 is
// written, through the connection's reader and the stream's head and body reading to a sink that
// counts the body.

#include "core/errors.h"
#include "downloader/http/connection.h"
#include "downloader/http/response.h"
#include "downloader/http/url.h"
#include "downloader/http2/request_headers.h"
#include "downloader/http2/session.h"
#include "fuzz_support.h"

#include <atomic>
#include <memory>
#include <string>

namespace {

// A connection whose reads are the input, once the request is written (the second write, after
// the preface and settings), and whose writes go nowhere.
class InputConnection final : public telmorax::downloader::Connection {
public:
    InputConnection(std::string_view bytes, std::size_t piece) : source_(bytes, piece) {}
    std::size_t readSome(char* buffer, std::size_t size) override {
        return source_.readSome(buffer, size);
    }
    void writeAll(std::string_view) override { writes_.fetch_add(1); }
    bool hasPendingInput() override { return false; }
    bool awaitInput(int) noexcept override { return writes_.load() >= 2; }
    void useStop(const std::atomic<bool>*) noexcept override {}

private:
    telmorax::fuzz::PieceSource source_;
    std::atomic<int> writes_{0};
};

class CountingSink final : public telmorax::downloader::BodySink {
public:
    void take(std::string_view piece) override { bytes += piece.size(); }
    std::size_t bytes = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace telmorax::downloader;
    if (size == 0) {
        return 0;
    }
    // The first byte chooses the piece size: 1 to 256 bytes.
    const std::size_t piece = std::size_t{data[0]} + 1;
    const std::string bytes = std::string("\0\0\0\x04\0\0\0\0\0", 9) +
                              std::string(telmorax::fuzz::asText(data + 1, size - 1));
    const auto connection = http2Connection(std::make_unique<InputConnection>(bytes, piece));
    if (!connection) {
        return 0;
    }
    try {
        const auto stream = connection->request(
            http2RequestHeaders(parseUrl("https://localhost/x"), "fuzz", {}), nullptr, 3600);
        const ResponseHead head = stream->finalHead();
        if ((head.statusCode >= 100 && head.statusCode < 200) || head.statusCode > 599) {
            __builtin_trap(); // an interim answer taken for the final one, or a status beyond 599
        }
        CountingSink sink;
        stream->readBody(sink);
        if (sink.bytes > size) {
            __builtin_trap(); // more body than input
        }
    } catch (const telmorax::Error&) {
    }
    return 0;
}
