/*
 * Parses an HTTP/1.x response from a buffered reader in two steps: the head first, then the body,
 * whose framing is chosen from the head just read. Both steps must use the same reader, in that
 * order, because the body starts right after the blank line that ends the head. Chunked, counted
 * and open-ended bodies all pass through one BoundedBody, which keeps the running total and hands
 * the pieces to the sink. Reading into a string is the same path with a collecting sink.
 */
#include "downloader/response.h"

#include "core/errors.h"
#include "core/text.h"

#include <algorithm>
#include <bit>
#include <limits>

namespace telmorax::downloader {
namespace {

constexpr std::size_t maxHeaderNames = 10'000;
constexpr std::size_t readToEndPiece = 4'000;
constexpr const char* terminatedEarly = "Server terminated connection prematurely";

// Shifting by 30 turns the bound from bytes into whole GiB, so 1 << 30 is printed as 1.
[[noreturn]] void bodyTooLarge() {
    throw ProtocolError("response body larger than " + std::to_string(maxBodyBytes >> 30) + " GiB");
}

// A body on its way to its sink, with the count that keeps it within maxBodyBytes.
class BoundedBody {
public:
    explicit BoundedBody(BodySink& sink) noexcept : sink_(sink) {}

    // Raises the ProtocolError of a body beyond maxBodyBytes when count more bytes would pass it.
    void expect(std::uint64_t count) const {
        if (total_ + count > maxBodyBytes) {
            bodyTooLarge();
        }
    }

    // Reads up to count bytes of the body from reader and hands them on in pieces of at most
    // 256 KiB, through one buffer; returns how many arrived (fewer only when the source ended).
    std::uint64_t read(BufferedReader& reader, std::uint64_t count) {
        expect(count);
        constexpr std::uint64_t piece = 256u << 10;
        std::uint64_t done = 0;
        while (done < count) {
            const std::uint64_t want = std::min(piece, count - done);
            buffer_.clear();
            const std::size_t got = reader.readInto(buffer_, static_cast<std::size_t>(want));
            if (got > 0) {
                // The sink gets a view of the buffer that the next round reuses, so it has to copy
                // whatever it wants to keep.
                sink_.take(buffer_);
                total_ += got;
                done += got;
            }
            // A short piece is taken as the end of the source. Without this break, a reader that
            // has nothing left would keep the loop turning forever.
            if (got < want) {
                break;
            }
        }
        return done;
    }

    [[nodiscard]] std::uint64_t total() const noexcept { return total_; }

private:
    BodySink& sink_;
    std::string buffer_;
    std::uint64_t total_ = 0;
};

// Returns the size of a chunk size line: hexadecimal digits up to an optional ";".
std::uint64_t chunkSize(const std::string& line) {
    std::uint64_t size = 0;
    for (const char c : line) {
        if (c == ';') {
            break;
        }
        const int digit = hexDigitValue(c);
        // The test comes before the shift because four more bits would push the top digit out of a
        // size above 2^60 - 1. For "1F4;x" the size goes 1, 31, 500, and the ";" ends the scan.
        if (digit < 0 || size > (std::numeric_limits<std::uint64_t>::max() >> 4)) {
            throw ProtocolError("Invalid chunk size: " + line);
        }
        size = (size << 4) | static_cast<std::uint64_t>(digit);
    }
    return size;
}

void readChunked(BufferedReader& reader, BoundedBody& body) {
    for (;;) {
        const auto line = reader.readLine();
        if (!line) {
            throw ProtocolError(terminatedEarly);
        }
        const std::uint64_t size = chunkSize(*line);
        // A size of zero marks the last chunk. The two bytes after it are consumed as the closing
        // line end but not checked, so a connection that ends right here still gives a complete
        // body.
        if (size == 0) {
            std::string trailer;
            reader.readInto(trailer, 2);
            return;
        }
        if (body.read(reader, size) < size) {
            throw ProtocolError(terminatedEarly);
        }
        std::string lineEnd;
        // The line end after the data is not counted in the chunk size. Consuming it puts the
        // reader at the next size line, and anything else there means that size and data disagree.
        if (reader.readInto(lineEnd, 2) < 2 || lineEnd != "\r\n") {
            throw ProtocolError(terminatedEarly);
        }
    }
}

void readToEnd(BufferedReader& reader, BoundedBody& body) {
    for (;;) {
        // The last piece shrinks to what the bound leaves: after 268,435 full pieces of 4,000
        // bytes, 1,824 remain of 1 GiB. A body of exactly the bound is accepted, which is why the
        // zero case has to probe for one more byte.
        const std::uint64_t want =
            std::min<std::uint64_t>(readToEndPiece, maxBodyBytes - body.total());
        if (want == 0) {
            // At the bound: one byte more makes the body too large.
            std::string probe;
            if (reader.readInto(probe, 1) == 1) {
                bodyTooLarge();
            }
            return;
        }
        if (body.read(reader, want) < want) {
            return;
        }
    }
}

} // namespace

void HeaderTable::add(std::string_view name, std::string value) {
    // The lower-case name is remembered as the map key, so that a continuation line finds the list
    // it belongs to.
    last_ = asciiLower(name);
    fields_[last_].push_back(std::move(value));
}

void HeaderTable::continueLast(std::string_view line) {
    if (last_.empty()) {
        return;
    }
    // back() has an element here: last_ is set only by add, which also pushes a value under that
    // name.
    std::string& value = fields_[last_].back();
    value += '\n';
    value += line;
}

// The pointer leads into the table, and a later add of the same name may move the value it points
// to.
const std::string* HeaderTable::first(std::string_view name) const {
    const auto found = fields_.find(asciiLower(name));
    return found == fields_.end() || found->second.empty() ? nullptr : &found->second.front();
}

std::vector<std::string> HeaderTable::values(std::string_view name) const {
    const auto found = fields_.find(asciiLower(name));
    return found == fields_.end() ? std::vector<std::string>{} : found->second;
}

ResponseHead readResponseHead(BufferedReader& reader) {
    const auto closed = [] {
        return ProtocolError("Connection was closed before full request has been made");
    };
    ResponseHead head;
    const auto statusLine = reader.readLine();
    if (!statusLine) {
        throw closed();
    }
    std::size_t headBytes = statusLine->size();
    const std::string& line = *statusLine;
    if (asciiLower(std::string_view(line).substr(0, 5)) != "http/") {
        throw ProtocolError("invalid http version, `" + line + "`");
    }
    // The prefix test has proved at least five characters, so substr cannot throw; a shorter rest
    // simply fails the version comparison.
    head.version = line.substr(5, 3);
    if (head.version != "1.1" && head.version != "1.0") {
        throw ProtocolError("unsupported http version");
    }
    // Index 8 is just past "HTTP/1.1". From "HTTP/1.1 404 Not Found" the blank is skipped,
    // statusText becomes "404 Not Found" and code "404".
    std::size_t at = 8;
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) {
        ++at;
    }
    head.statusText = line.substr(std::min(at, line.size()));
    const std::string code = head.statusText.substr(0, 3);
    // Three digits are required before std::stoi runs, so it can neither throw nor accept a sign
    // or blank.
    if (code.size() < 3 ||
        !std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        throw ValueError("invalid integer: " + code);
    }
    head.statusCode = std::stoi(code);
    if (head.statusCode > 599) {
        throw ProtocolError("unsupported status code: " + code);
    }

    for (;;) {
        const auto header = reader.readLine();
        if (!header) {
            throw closed();
        }
        if (header->empty()) {
            return head;
        }
        // All lines of the head together, repeats and continuations included, are bounded.
        headBytes += header->size();
        if (headBytes > maxHeadBytes) {
            throw ProtocolError("too many headers");
        }
        // This test must precede the search for a colon: a continuation line may have none, or one
        // that belongs to the value.
        if (header->front() == ' ' || header->front() == '\t') {
            head.headers.continueLast(*header);
            continue;
        }
        const auto colon = header->find(':');
        if (colon == 0) {
            throw ProtocolError("Invalid headers - received empty header name");
        }
        if (colon == std::string::npos) {
            throw ProtocolError("Invalid headers - no colon after header name");
        }
        head.headers.add(std::string_view(*header).substr(0, colon),
                         std::string(strip(std::string_view(*header).substr(colon + 1))));
        // size() counts distinct names, so repeats of one name are limited only by maxHeadBytes.
        if (head.headers.size() > maxHeaderNames) {
            throw ProtocolError("too many headers");
        }
    }
}

void BodyText::take(std::string_view piece) {
    // Rounding up to a power of two keeps many small pieces from causing a copy each: when 300,000
    // bytes are needed, 524,288 are reserved, and the next pieces fit without growth.
    const std::uint64_t needed = text.size() + piece.size();
    if (needed > text.capacity()) {
        // needed never passes the bound: the body's reading refuses a larger body first.
        text.reserve(static_cast<std::size_t>(std::min(std::bit_ceil(needed), maxBodyBytes)));
    }
    text.append(piece);
}

void readResponseBodyTo(BufferedReader& reader, const ResponseHead& head, bool& readToEndFlag,
                        BodySink& sink) {
    // The flag is cleared before anything can return or throw, so no value from an earlier
    // response survives.
    readToEndFlag = false;
    if (head.statusCode == 204) {
        return;
    }
    BoundedBody body(sink);
    const std::string* encoding = head.headers.first("transfer-encoding");
    // Chunked framing is tried before Content-Length, so a length sent along with it is ignored.
    if (encoding != nullptr && *encoding == "chunked") {
        readChunked(reader, body);
        return;
    }
    if (const std::string* length = head.headers.first("content-length")) {
        const long long expected = parseDecimal(*length);
        if (expected <= 0) {
            return;
        }
        if (static_cast<unsigned long long>(expected) > maxBodyBytes) {
            bodyTooLarge();
        }
        // The announced length is not trusted for memory: the body goes on as bytes arrive.
        const std::uint64_t got = body.read(reader, static_cast<std::uint64_t>(expected));
        // The flag is set before the throw, so a caller that catches the error still learns that
        // the connection had ended. A body that breaks off after some bytes leaves it false.
        if (got == 0) {
            readToEndFlag = true;
            throw ProtocolError("Got disconnected while trying to read body.");
        }
        if (got < static_cast<std::uint64_t>(expected)) {
            throw ProtocolError("Received length doesn't match expected length. Wanted " +
                                std::to_string(expected) + " got: " + std::to_string(got));
        }
        return;
    }
    const std::string* connection = head.headers.first("connection");
    // With no framing given, the end of the connection ends the body. A 1.1 response with
    // "keep-alive" is left with an empty body instead, as waiting for that end could block.
    if (head.version == "1.0" || connection == nullptr || *connection == "close") {
        readToEndFlag = true;
        readToEnd(reader, body);
    }
}

std::string readResponseBody(BufferedReader& reader, const ResponseHead& head,
                             bool& readToEndFlag) {
    BodyText body;
    readResponseBodyTo(reader, head, readToEndFlag, body);
    // A member of a local object is not moved by a plain return, so std::move saves a copy of the
    // whole body.
    return std::move(body.text);
}

} // namespace telmorax::downloader
