// The HTTP response reader: the answers on one connection, one after the other as long as the
// connection persists (interim answers before each final one, its framing, its body), the bytes
// handed out in pieces of varying size; the status text as shown holds no control character.

#include "core/errors.h"
#include "downloader/http/byte_stream.h"
#include "downloader/http/response.h"
#include "fuzz_support.h"

#include <algorithm>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace telmorax::downloader;
    if (size == 0) {
        return 0;
    }
    // The first byte chooses the piece size: 1 to 256 bytes.
    const std::size_t piece = std::size_t{data[0]} + 1;
    telmorax::fuzz::PieceSource source(telmorax::fuzz::asText(data + 1, size - 1), piece);
    BufferedReader reader(source);
    try {
        // A kept connection carries at most a few answers of an input this small.
        for (int answer = 0; answer < 8; ++answer) {
            const ResponseHead head = readFinalResponseHead(reader);
            if (head.statusCode >= 100 && head.statusCode <= 199) {
                __builtin_trap(); // an interim answer taken for the final one
            }
            for (const char c : head.statusText) {
                const auto byte = static_cast<unsigned char>(c);
                if ((byte < 0x20 && c != '\t') || byte == 0x7F) {
                    __builtin_trap(); // a server's control character in the shown status text
                }
            }
            // Every other answer is taken for one to a HEAD, which has no body.
            const BodyFraming framing = bodyFraming(head, /*answersHead=*/(answer & 1) != 0);
            BodyText body;
            readBodyTo(reader, framing, body);
            if (body.text.size() > size) {
                __builtin_trap(); // a body longer than the whole input was made up
            }
            if ((framing.kind == BodyKind::none && !body.text.empty()) ||
                (framing.kind == BodyKind::length && body.text.size() != framing.length)) {
                __builtin_trap(); // a body other than its framing says
            }
            if (!connectionPersists(head, framing) || reader.atEnd()) {
                break;
            }
        }
    } catch (const telmorax::Error&) {
    }
    return 0;
}
