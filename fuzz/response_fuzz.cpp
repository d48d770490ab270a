// The HTTP response reader: head and body of the bytes, handed out in pieces of varying size.

#include "core/errors.h"
#include "downloader/byte_stream.h"
#include "downloader/response.h"
#include "fuzz_support.h"

#include <algorithm>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    // The first byte chooses the piece size: 1 to 256 bytes.
    const std::size_t piece = std::size_t{data[0]} + 1;
    telmorax::fuzz::PieceSource source(telmorax::fuzz::asText(data + 1, size - 1), piece);
    telmorax::downloader::BufferedReader reader(source);
    try {
        const auto head = telmorax::downloader::readResponseHead(reader);
        bool readToEnd = false;
        const std::string body = telmorax::downloader::readResponseBody(reader, head, readToEnd);
        if (body.size() > size) {
            __builtin_trap(); // a body longer than the whole input was made up
        }
    } catch (const telmorax::Error&) {
    }
    return 0;
}
