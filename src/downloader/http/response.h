#pragma once

// The response head and body reader. The interim answers before the final head are dropped; the
// framing of a body is one pure decision, bodyFraming, over the status, the request's method and
// the headers, and whether the connection persists another, connectionPersists; a body is handed to
// a BodySink in pieces as it arrives, or kept as text; the chunked decoder is a state machine that
// reads the trailer section to its end.

#include "core/text.h"
#include "downloader/http/byte_stream.h"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace telmorax::downloader {

// The bound of a response head: all its lines together (status line, header lines, repeats and
// continuations), 4 MiB; beyond it the head is refused.
inline constexpr std::size_t maxHeadBytes = 4u << 20;

// The bound of the interim answers (status 1xx) that may come before the final answer; more are
// refused, so that an endless stream of them cannot hold a fetch.
inline constexpr int maxInterimAnswers = 100;

// The bound of a chunked body's trailer section (its field lines together), as of a head.
inline constexpr std::size_t maxTrailerBytes = maxHeadBytes;

// The bound of a response body, 1 GiB (what a client unpacks at most); a longer body, announced
// or not, is a ProtocolError before the bytes past the bound are kept.
inline constexpr std::uint64_t maxBodyBytes = 1ull << 30;

// The header fields of a response: names in lower case, each with its values in arrival order.
class HeaderTable {
public:
    // Adds a value under a name (compared without regard to case).
    void add(std::string_view name, std::string value);
    // Appends "\n" and a continuation line to the last value of the last header added; does
    // nothing before the first header.
    void continueLast(std::string_view line);
    // Returns the first value of a name, or nothing.
    [[nodiscard]] const std::string* first(std::string_view name) const;
    // Returns every value of a name in arrival order (empty when there is none).
    [[nodiscard]] std::vector<std::string> values(std::string_view name) const;
    // Returns the number of distinct names.
    [[nodiscard]] std::size_t size() const noexcept { return fields_.size(); }

private:
    std::map<std::string, std::vector<std::string>> fields_;
    std::string last_;
};

// The status line and header fields of a response.
struct ResponseHead {
    std::string version;    // "1.1" or "1.0"
    std::string statusText; // for example "404 Not Found"; as shownText shows it (bounded)
    int statusCode = 0;
    HeaderTable headers;
};

// Returns the head read from reader; raises ProtocolError for a head that is cut short, malformed
// or beyond maxHeadBytes and ValueError for a status code that is not a number.
ResponseHead readResponseHead(BufferedReader& reader);

// Returns the head of the final answer read from reader: the interim answers before it (status
// 100-199 but 101, which have no body) are read and dropped, at most maxInterimAnswers of them,
// and all heads together stay within maxHeadBytes. Raises ProtocolError "unexpected 101 ..." for
// 101 Switching Protocols, "more than 100 interim answers" beyond the bound, "too many headers"
// beyond maxHeadBytes, and what readResponseHead raises.
ResponseHead readFinalResponseHead(BufferedReader& reader);

// Returns true when the header fields of name, taken as one comma-separated list of tokens, hold
// token; tokens are compared without regard to case ("keep-alive, Close" holds "close").
bool headerHasToken(const HeaderTable& headers, std::string_view name, std::string_view token);

// How the body of an answer is delimited.
enum class BodyKind {
    none,    // no body at all
    length,  // exactly BodyFraming::length bytes
    chunked, // the chunked coding, trailer section included
    toClose, // up to the end of the connection
};

// The framing of one answer's body.
struct BodyFraming {
    BodyKind kind = BodyKind::none;
    std::uint64_t length = 0; // for BodyKind::length
};

// Returns how the body of the answer with head is delimited (answersHead: the request was a HEAD):
// none for status 1xx, 204 and 304 and for an answer to HEAD, whatever the headers say; chunked
// when Transfer-Encoding names the chunked coding alone (in any case); the length of
// Content-Length (identical repeats, also in one field, are one; a negative one is 0); to the
// close for HTTP/1.0, without a Connection header, or when its tokens hold "close"; none for an
// HTTP/1.1 answer that keeps its connection and announces no length. Raises ProtocolError for a
// Content-Length together with Transfer-Encoding, Content-Length values that differ and a
// transfer coding other than chunked alone; ValueError for a Content-Length that is not a
// decimal integer.
BodyFraming bodyFraming(const ResponseHead& head, bool answersHead = false);

// Returns true when the connection may carry the next request once the answer with head and
// framing has been read whole: not for a body read to the close, a Connection header that holds
// "close", nor an HTTP/1.0 answer whose Connection header does not hold "keep-alive".
bool connectionPersists(const ResponseHead& head, const BodyFraming& framing);

// Where the bytes of a body go, piece by piece, as they arrive.
class BodySink {
public:
    virtual ~BodySink() = default;
    // Takes the next piece of the body (valid only during the call); what it raises ends the
    // reading of the body.
    virtual void take(std::string_view piece) = 0;
};

// The sink of a body that is read and dropped (a redirect's, an error's, a proxy's refusal).
class DroppedBody final : public BodySink {
public:
    void take(std::string_view) override {}
};

// Collects a body as text, growing in steps of powers of two, so that it never holds more than
// the bound of a body (and at most twice what it has) and a copy on growth stays small.
class BodyText final : public BodySink {
public:
    void take(std::string_view piece) override;
    std::string text;
};

// Reads the body that framing says from reader and hands it to sink in pieces of at most 256 KiB
// as it arrives, keeping none of it. Raises ProtocolError for a body that is cut short, a bad
// chunk size, a trailer section beyond maxTrailerBytes or a body beyond maxBodyBytes (pieces
// before the error have reached the sink), and what the sink raises.
void readBodyTo(BufferedReader& reader, const BodyFraming& framing, BodySink& sink);

// Reads the body that the head announces, as readResponseBody does, and hands it to sink in
// pieces of at most 256 KiB as it arrives, keeping none of it; the same errors, raised when they
// are met (pieces before them have reached the sink).
void readResponseBodyTo(BufferedReader& reader, const ResponseHead& head, bool& readToEnd,
                        BodySink& sink);

// Returns the body that the head announces (bodyFraming: none, chunked, Content-Length, or up to
// the end of the connection); sets readToEnd when the body ran to the end of the connection.
// Raises what bodyFraming raises and ProtocolError for a body that is cut short, a bad chunk
// size, a trailer section beyond maxTrailerBytes or a body beyond maxBodyBytes.
std::string readResponseBody(BufferedReader& reader, const ResponseHead& head, bool& readToEnd);

} // namespace telmorax::downloader
