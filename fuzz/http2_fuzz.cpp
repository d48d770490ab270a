// The HTTP/2 path of the client: the bytes are what a server sends after its connection preface
// (an empty SETTINGS frame), handed out in pieces of varying size, for one GET on stream 1, through
// the session's head and body reading to a sink that counts the body.

#include "core/errors.h"
#include "downloader/http/connection.h"
#include "downloader/http/response.h"
#include "downloader/http/url.h"
#include "downloader/http2/request_headers.h"
#include "downloader/http2/session.h"
#include "fuzz_support.h"

#include <string>

namespace {

// A connection whose reads are the input and whose writes go nowhere.
class InputConnection final : public telmorax::downloader::Connection {
public:
    InputConnection(std::string_view bytes, std::size_t piece) : source_(bytes, piece) {}
    std::size_t readSome(char* buffer, std::size_t size) override {
        return source_.readSome(buffer, size);
    }
    void writeAll(std::string_view) override {}
    bool hasPendingInput() override { return false; }

private:
    telmorax::fuzz::PieceSource source_;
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
    InputConnection connection(bytes, piece);
    const auto session = http2Session(connection);
    if (!session) {
        return 0;
    }
    try {
        session->request(http2RequestHeaders(parseUrl("https://localhost/x"), "fuzz", {}));
        const ResponseHead head = session->finalHead();
        if ((head.statusCode >= 100 && head.statusCode < 200) || head.statusCode > 599) {
            __builtin_trap(); // an interim answer taken for the final one, or a status beyond 599
        }
        CountingSink sink;
        session->readBody(sink);
        if (sink.bytes > size) {
            __builtin_trap(); // more body than input
        }
    } catch (const telmorax::Error&) {
    }
    return 0;
}
