#include "downloader/http/response.h"

#include "core/errors.h"
#include "core/text.h"

#include <algorithm>
#include <bit>
#include <limits>
#include <optional>

namespace telmorax::downloader {
namespace {

constexpr std::size_t maxHeaderNames = 10'000;
constexpr std::size_t readToEndPiece = 4'000;
constexpr const char* terminatedEarly = "Server terminated connection prematurely";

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

    // Reads up to count bytes of the body from reader and hands them on as they arrive, in
    // pieces of at most 256 KiB, through one buffer; returns how many arrived (fewer only when
    // the source ended).
    std::uint64_t read(BufferedReader& reader, std::uint64_t count) {
        expect(count);
        constexpr std::uint64_t piece = 256u << 10;
        std::uint64_t done = 0;
        while (done < count) {
            const std::uint64_t want = std::min(piece, count - done);
            buffer_.clear();
            const std::size_t got = reader.readSomeInto(buffer_, static_cast<std::size_t>(want));
            if (got == 0) {
                break;
            }
            sink_.take(buffer_);
            total_ += got;
            done += got;
        }
        return done;
    }

    [[nodiscard]] std::uint64_t total() const noexcept { return total_; }

private:
    BodySink& sink_;
    std::string buffer_;
    std::uint64_t total_ = 0;
};

// Returns the size of a chunk size line: hexadecimal digits (at least one) up to an optional ";".
std::uint64_t chunkSize(const std::string& line) {
    std::uint64_t size = 0;
    std::size_t digits = 0;
    for (const char c : line) {
        if (c == ';') {
            break;
        }
        const int digit = hexDigitValue(c);
        if (digit < 0 || size > (std::numeric_limits<std::uint64_t>::max() >> 4)) {
            throw ProtocolError("Invalid chunk size: " + shownText(line));
        }
        size = (size << 4) | static_cast<std::uint64_t>(digit);
        ++digits;
    }
    if (digits == 0) {
        throw ProtocolError("Invalid chunk size: " + shownText(line));
    }
    return size;
}

// The chunked coding as a state machine: a size line, that many bytes of data and their CR LF,
// again, until the size 0; then the trailer section's field lines up to the empty line, which
// ends the body (the fields are dropped).
void readChunked(BufferedReader& reader, BoundedBody& body) {
    enum class State { sizeLine, data, dataEnd, trailer, done };
    State state = State::sizeLine;
    std::uint64_t size = 0;
    std::size_t trailerBytes = 0;
    while (state != State::done) {
        switch (state) {
        case State::sizeLine: {
            const auto line = reader.readLine();
            if (!line) {
                throw ProtocolError(terminatedEarly);
            }
            size = chunkSize(*line);
            state = size == 0 ? State::trailer : State::data;
            break;
        }
        case State::data:
            if (body.read(reader, size) < size) {
                throw ProtocolError(terminatedEarly);
            }
            state = State::dataEnd;
            break;
        case State::dataEnd: {
            std::string lineEnd;
            if (reader.readInto(lineEnd, 2) < 2 || lineEnd != "\r\n") {
                throw ProtocolError(terminatedEarly);
            }
            state = State::sizeLine;
            break;
        }
        case State::trailer: {
            const auto line = reader.readLine();
            if (!line) {
                throw ProtocolError(terminatedEarly);
            }
            if (line->empty()) {
                state = State::done;
                break;
            }
            trailerBytes += line->size();
            if (trailerBytes > maxTrailerBytes) {
                throw ProtocolError("trailer section larger than " +
                                    std::to_string(maxTrailerBytes >> 20) + " MiB");
            }
            break;
        }
        case State::done:
            break;
        }
    }
}

void readToEnd(BufferedReader& reader, BoundedBody& body) {
    for (;;) {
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
    last_ = asciiLower(name);
    fields_[last_].push_back(std::move(value));
}

void HeaderTable::continueLast(std::string_view line) {
    if (last_.empty()) {
        return;
    }
    std::string& value = fields_[last_].back();
    value += '\n';
    value += line;
}

const std::string* HeaderTable::first(std::string_view name) const {
    const auto found = fields_.find(asciiLower(name));
    return found == fields_.end() || found->second.empty() ? nullptr : &found->second.front();
}

std::vector<std::string> HeaderTable::values(std::string_view name) const {
    const auto found = fields_.find(asciiLower(name));
    return found == fields_.end() ? std::vector<std::string>{} : found->second;
}

namespace {

[[noreturn]] void tooManyHeaders() {
    throw ProtocolError("too many headers");
}

// Reads one head; headBytes counts its lines on top of the heads read before it (the interim
// answers of the same answer), all of them together bounded by maxHeadBytes.
ResponseHead readHead(BufferedReader& reader, std::size_t& headBytes) {
    const auto closed = [] {
        return ProtocolError("Connection was closed before full request has been made");
    };
    ResponseHead head;
    const auto statusLine = reader.readLine();
    if (!statusLine) {
        throw closed();
    }
    headBytes += statusLine->size();
    const std::string& line = *statusLine;
    if (asciiLower(std::string_view(line).substr(0, 5)) != "http/") {
        throw ProtocolError("invalid http version, `" + shownText(line) + "`");
    }
    head.version = line.substr(5, 3);
    if (head.version != "1.1" && head.version != "1.0") {
        throw ProtocolError("unsupported http version");
    }
    std::size_t at = 8;
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) {
        ++at;
    }
    const std::string_view status = std::string_view(line).substr(std::min(at, line.size()));
    // The code and the reason phrase go into messages and the log: shown escaped and bounded.
    head.statusText = shownText(status);
    const std::string code(status.substr(0, 3));
    if (code.size() < 3 ||
        !std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        throw ValueError("invalid integer: " + shownText(code));
    }
    head.statusCode = std::stoi(code);
    if (head.statusCode > 599) {
        throw ProtocolError("unsupported status code: " + code);
    }
    if (headBytes > maxHeadBytes) {
        tooManyHeaders();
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
            tooManyHeaders();
        }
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
        if (head.headers.size() > maxHeaderNames) {
            tooManyHeaders();
        }
    }
}

// Returns the comma-separated items of values in order, stripped, empty ones left out.
std::vector<std::string> listItems(const std::vector<std::string>& values) {
    std::vector<std::string> items;
    for (const std::string& value : values) {
        std::size_t start = 0;
        for (;;) {
            const std::size_t comma = value.find(',', start);
            const std::string_view item = strip(std::string_view(value).substr(
                start, comma == std::string::npos ? std::string::npos : comma - start));
            if (!item.empty()) {
                items.emplace_back(item);
            }
            if (comma == std::string::npos) {
                break;
            }
            start = comma + 1;
        }
    }
    return items;
}

// Returns the items joined by ", ".
std::string joined(const std::vector<std::string>& items) {
    std::string all;
    for (const std::string& each : items) {
        all += (all.empty() ? "" : ", ") + each;
    }
    return all;
}

bool hasNoBody(int status, bool answersHead) {
    return answersHead || (status >= 100 && status <= 199) || status == 204 || status == 304;
}

// Returns the one length of the Content-Length fields (values), each of which may be a list.
std::uint64_t contentLength(const std::vector<std::string>& values) {
    std::optional<long long> length;
    for (const std::string& item : listItems(values)) {
        const long long value = parseDecimal(item);
        if (length && *length != value) {
            throw ProtocolError("conflicting Content-Length: " + shownText(joined(values)));
        }
        length = value;
    }
    if (!length) {
        // Only empty items: no number at all.
        throw ValueError("invalid integer: " + shownText(values.front()));
    }
    return *length <= 0 ? 0 : static_cast<std::uint64_t>(*length);
}

} // namespace

ResponseHead readResponseHead(BufferedReader& reader) {
    std::size_t headBytes = 0;
    return readHead(reader, headBytes);
}

ResponseHead readFinalResponseHead(BufferedReader& reader) {
    std::size_t headBytes = 0;
    for (int interim = 0;; ++interim) {
        ResponseHead head = readHead(reader, headBytes);
        if (head.statusCode == 101) {
            throw ProtocolError("unexpected " + head.statusText);
        }
        if (head.statusCode < 100 || head.statusCode > 199) {
            return head;
        }
        if (interim == maxInterimAnswers) {
            throw ProtocolError("more than " + std::to_string(maxInterimAnswers) +
                                " interim answers");
        }
    }
}

bool headerHasToken(const HeaderTable& headers, std::string_view name, std::string_view token) {
    const std::string wanted = asciiLower(token);
    for (const std::string& item : listItems(headers.values(name))) {
        if (asciiLower(item) == wanted) {
            return true;
        }
    }
    return false;
}

BodyFraming bodyFraming(const ResponseHead& head, bool answersHead) {
    if (hasNoBody(head.statusCode, answersHead)) {
        return {};
    }
    const std::vector<std::string> lengths = head.headers.values("content-length");
    if (head.headers.first("transfer-encoding") != nullptr) {
        if (!lengths.empty()) {
            throw ProtocolError("Content-Length together with Transfer-Encoding");
        }
        const std::vector<std::string> codings =
            listItems(head.headers.values("transfer-encoding"));
        if (codings.size() == 1 && asciiLower(codings.front()) == "chunked") {
            return {BodyKind::chunked, 0};
        }
        if (!codings.empty()) {
            throw ProtocolError("unsupported transfer coding: " + shownText(joined(codings)));
        }
    }
    if (!lengths.empty()) {
        return {BodyKind::length, contentLength(lengths)};
    }
    if (head.version == "1.0" || head.headers.first("connection") == nullptr ||
        headerHasToken(head.headers, "connection", "close")) {
        return {BodyKind::toClose, 0};
    }
    return {};
}

bool connectionPersists(const ResponseHead& head, const BodyFraming& framing) {
    if (framing.kind == BodyKind::toClose || headerHasToken(head.headers, "connection", "close")) {
        return false;
    }
    return head.version != "1.0" || headerHasToken(head.headers, "connection", "keep-alive");
}

void BodyText::take(std::string_view piece) {
    const std::uint64_t needed = text.size() + piece.size();
    if (needed > text.capacity()) {
        // needed never passes the bound: the body's reading refuses a larger body first.
        text.reserve(static_cast<std::size_t>(std::min(std::bit_ceil(needed), maxBodyBytes)));
    }
    text.append(piece);
}

void readBodyTo(BufferedReader& reader, const BodyFraming& framing, BodySink& sink) {
    BoundedBody body(sink);
    switch (framing.kind) {
    case BodyKind::none:
        return;
    case BodyKind::chunked:
        readChunked(reader, body);
        return;
    case BodyKind::toClose:
        readToEnd(reader, body);
        return;
    case BodyKind::length:
        break;
    }
    const std::uint64_t expected = framing.length;
    if (expected == 0) {
        return;
    }
    if (expected > maxBodyBytes) {
        bodyTooLarge();
    }
    // The announced length is not trusted for memory: the body goes on as bytes arrive.
    const std::uint64_t got = body.read(reader, expected);
    if (got == 0) {
        throw ProtocolError("Got disconnected while trying to read body.");
    }
    if (got < expected) {
        throw ProtocolError("Received length doesn't match expected length. Wanted " +
                            std::to_string(expected) + " got: " + std::to_string(got));
    }
}

void readResponseBodyTo(BufferedReader& reader, const ResponseHead& head, bool& readToEndFlag,
                        BodySink& sink) {
    readToEndFlag = false;
    const BodyFraming framing = bodyFraming(head);
    readToEndFlag = framing.kind == BodyKind::toClose;
    readBodyTo(reader, framing, sink);
}

std::string readResponseBody(BufferedReader& reader, const ResponseHead& head,
                             bool& readToEndFlag) {
    BodyText body;
    readResponseBodyTo(reader, head, readToEndFlag, body);
    return std::move(body.text);
}

} // namespace telmorax::downloader
