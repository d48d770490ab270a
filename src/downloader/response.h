#pragma once

#include "core/text.h"
#include "downloader/byte_stream.h"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace telmorax::downloader {

// The bound of a response head: all its lines together (status line, header lines, repeats and
// continuations), 4 MiB; beyond it the head is refused.
inline constexpr std::size_t maxHeadBytes = 4u << 20;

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
    std::string statusText; // for example "404 Not Found"
    int statusCode = 0;
    HeaderTable headers;
};

// Returns the head read from reader; raises ProtocolError for a head that is cut short, malformed
// or beyond maxHeadBytes and ValueError for a status code that is not a number.
ResponseHead readResponseHead(BufferedReader& reader);

// Where the bytes of a body go, piece by piece, as they arrive.
class BodySink {
public:
    virtual ~BodySink() = default;
    // Takes the next piece of the body (valid only during the call); what it raises ends the
    // reading of the body.
    virtual void take(std::string_view piece) = 0;
};

// Collects a body as text, growing in steps of powers of two, so that it never holds more than
// the bound of a body (and at most twice what it has) and a copy on growth stays small.
class BodyText final : public BodySink {
public:
    void take(std::string_view piece) override;
    std::string text;
};

// Reads the body that the head announces, as readResponseBody does, and hands it to sink in
// pieces of at most 256 KiB as it arrives, keeping none of it; the same errors, raised when they
// are met (pieces before them have reached the sink).
void readResponseBodyTo(BufferedReader& reader, const ResponseHead& head, bool& readToEnd,
                        BodySink& sink);

// Returns the body that the head announces (status 204, chunked, Content-Length, or up to the end
// of the connection); sets readToEnd when the body ran to the end of the connection. Raises
// ProtocolError for a body that is cut short, a bad chunk size or a body beyond maxBodyBytes,
// ValueError for a Content-Length that is not a decimal integer.
std::string readResponseBody(BufferedReader& reader, const ResponseHead& head, bool& readToEnd);

} // namespace telmorax::downloader
