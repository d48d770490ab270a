// The chunked body decoder: the bytes follow a head that announces a chunked body, handed out in
// pieces of varying size.

#include "core/errors.h"
#include "downloader/http/byte_stream.h"
#include "downloader/http/response.h"
#include "fuzz_support.h"

#include <algorithm>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    // The first byte chooses the piece size: 1 to 256 bytes.
    const std::size_t piece = std::size_t{data[0]} + 1;
    const std::string response = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" +
                                 std::string(telmorax::fuzz::asText(data + 1, size - 1));
    telmorax::fuzz::PieceSource source(response, piece);
    telmorax::downloader::BufferedReader reader(source);
    try {
        const auto head = telmorax::downloader::readResponseHead(reader);
        bool readToEnd = false;
        const std::string body = telmorax::downloader::readResponseBody(reader, head, readToEnd);
        if (body.size() > size || readToEnd) {
            __builtin_trap(); // more body than input, or a chunked body read as if to the end
        }
    } catch (const telmorax::Error&) {
    }
    return 0;
}
