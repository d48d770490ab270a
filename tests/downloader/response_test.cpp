#include "core/errors.h"
#include "downloader/response.h"

#include <functional>
#include <gtest/gtest.h>

namespace telmorax::downloader {
namespace {

// Hands out a text in pieces of a fixed size, then ends.
class TextSource final : public ByteSource {
public:
    TextSource(std::string text, std::size_t piece) : text_(std::move(text)), piece_(piece) {}
    std::size_t readSome(char* buffer, std::size_t size) override {
        const std::size_t n = std::min({size, piece_, text_.size() - at_});
        text_.copy(buffer, n, at_);
        at_ += n;
        return n;
    }

private:
    std::string text_;
    std::size_t piece_;
    std::size_t at_ = 0;
};

struct Outcome {
    std::string body;
    std::string kind; // empty when no error
    std::string message;
    bool readToEnd = false;
};

Outcome read(const std::string& response, std::size_t piece) {
    TextSource source(response, piece);
    BufferedReader reader(source);
    Outcome outcome;
    try {
        const ResponseHead head = readResponseHead(reader);
        outcome.body = readResponseBody(reader, head, outcome.readToEnd);
    } catch (const Error& error) {
        outcome.kind = std::string(error.kind());
        outcome.message = error.message();
    }
    return outcome;
}

struct FramingCase {
    std::string name;
    std::string response;
    std::string body;
    std::string kind;
    std::string message;
};

TEST(ResponseReader, FramingAndItsErrors) {
    const std::string ok = "HTTP/1.1 200 OK\r\n";
    const std::vector<FramingCase> cases = {
        {"content length", ok + "Content-Length: 5\r\n\r\nhello+extra", "hello", "", ""},
        {"read to close", ok + "\r\nuntil the end", "until the end", "", ""},
        {"keep-alive without length", ok + "Connection: keep-alive\r\n\r\nignored", "", "", ""},
        {"HTTP/1.0 reads to close", "HTTP/1.0 200 OK\r\nConnection: keep-alive\r\n\r\nold", "old",
         "", ""},
        {"Connection: close reads to close", ok + "Connection: close\r\n\r\nbye", "bye", "", ""},
        {"chunked",
         ok + "Transfer-Encoding: chunked\r\n\r\n4\r\nWiki\r\n5;x=y\r\npedia\r\nE\r\n "
              "in\r\n\r\nchunks.\r\n0\r\n\r\n",
         "Wikipedia in\r\n\r\nchunks.", "", ""},
        {"chunk sizes in either case",
         ok + "Transfer-Encoding: chunked\r\n\r\na\r\n0123456789\r\nA\r\n0123456789\r\n0\r\n\r\n",
         "01234567890123456789", "", ""},
        {"Chunked is not chunked",
         ok + "Transfer-Encoding: Chunked\r\nContent-Length: 9\r\n\r\n4\r\nWiki\r\n",
         "4\r\nWiki\r\n", "", ""},
        {"status 204 has no body", "HTTP/1.1 204 No Content\r\nContent-Length: 5\r\n\r\nhello", "",
         "", ""},
        {"304 is final with its framing", "HTTP/1.1 304 Not Modified\r\nContent-Length: 0\r\n\r\n",
         "", "", ""},
        {"100 is final with its framing", "HTTP/1.1 100 Continue\r\nContent-Length: 2\r\n\r\nok",
         "ok", "", ""},
        {"negative length", ok + "Content-Length: -5\r\n\r\nabc", "", "", ""},
        {"length not a number", ok + "Content-Length: 12abc\r\n\r\n", "", "ValueError",
         "invalid integer: 12abc"},
        {"length beyond 64 bits", ok + "Content-Length: 99999999999999999999\r\n\r\n", "",
         "ValueError", "invalid integer: 99999999999999999999"},
        {"nothing of the body", ok + "Content-Length: 10\r\n\r\n", "", "ProtocolError",
         "Got disconnected while trying to read body."},
        {"body cut short", ok + "Content-Length: 10\r\n\r\nabc", "", "ProtocolError",
         "Received length doesn't match expected length. Wanted 10 got: 3"},
        {"a huge announced length", ok + "Content-Length: 9000000000\r\n\r\nabc", "",
         "ProtocolError", "response body larger than 1 GiB"},
        {"bad chunk size", ok + "Transfer-Encoding: chunked\r\n\r\n4x\r\nWiki\r\n", "",
         "ProtocolError", "Invalid chunk size: 4x"},
        {"chunk size of 2^64", ok + "Transfer-Encoding: chunked\r\n\r\n10000000000000000\r\n", "",
         "ProtocolError", "Invalid chunk size: 10000000000000000"},
        {"chunk cut short", ok + "Transfer-Encoding: chunked\r\n\r\n5\r\nab", "", "ProtocolError",
         "Server terminated connection prematurely"},
        {"chunk without its CR LF", ok + "Transfer-Encoding: chunked\r\n\r\n2\r\nabXY0\r\n\r\n", "",
         "ProtocolError", "Server terminated connection prematurely"},
        {"no size line", ok + "Transfer-Encoding: chunked\r\n\r\n2\r\nab\r\n", "", "ProtocolError",
         "Server terminated connection prematurely"},
        {"head cut short", ok + "Content-Le", "", "ProtocolError",
         "Connection was closed before full request has been made"},
        {"nothing at all", "", "", "ProtocolError",
         "Connection was closed before full request has been made"},
        {"bad version", "HTTX/1.1 200 OK\r\n\r\n", "", "ProtocolError",
         "invalid http version, `HTTX/1.1 200 OK`"},
        {"version in lower case", "http/1.1 200 OK\r\nContent-Length: 1\r\n\r\nx", "x", "", ""},
        {"HTTP/2", "HTTP/2.0 200 OK\r\n\r\n", "", "ProtocolError", "unsupported http version"},
        {"status not a number", "HTTP/1.1 2x0 OK\r\n\r\n", "", "ValueError",
         "invalid integer: 2x0"},
        {"status too short", "HTTP/1.1 20\r\n\r\n", "", "ValueError", "invalid integer: 20"},
        {"empty header name", ok + ": x\r\n\r\n", "", "ProtocolError",
         "Invalid headers - received empty header name"},
        {"header without colon", ok + "Content-Length 5\r\n\r\n", "", "ProtocolError",
         "Invalid headers - no colon after header name"},
        {"lone CR and LF line ends", "HTTP/1.1 200 OK\rContent-Length: 2\n\r\nok", "ok", "", ""},
    };
    for (const auto& c : cases) {
        for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{1 << 16}}) {
            const Outcome outcome = read(c.response, piece);
            EXPECT_EQ(outcome.kind, c.kind) << c.name << " (pieces of " << piece << ")";
            EXPECT_EQ(outcome.message, c.message) << c.name;
            EXPECT_EQ(outcome.body, c.body) << c.name;
        }
    }
}

TEST(ResponseReader, HeaderNamesFoldCaseValuesAreStrippedAndContinued) {
    TextSource source("HTTP/1.1 302 Found\r\n LEADING: ignored\r\nLoCaTiOn: \t/first \r\nX-Long: "
                      "one\r\n two\r\n\tthree\r\n"
                      "location: /second\r\n\r\n",
                      3);
    BufferedReader reader(source);
    const ResponseHead head = readResponseHead(reader);
    EXPECT_EQ(head.statusCode, 302);
    EXPECT_EQ(head.statusText, "302 Found");
    ASSERT_NE(head.headers.first("Location"), nullptr);
    EXPECT_EQ(*head.headers.first("location"), "/first");
    EXPECT_EQ(*head.headers.first("x-long"), "one\n two\n\tthree");
    EXPECT_EQ(head.headers.first("leading"), nullptr);
}

TEST(ResponseReader, TooManyHeaderNames) {
    std::string response = "HTTP/1.1 200 OK\r\n";
    for (int i = 0; i <= 10'000; ++i) {
        response += "X-H" + std::to_string(i) + ": v\r\n";
    }
    response += "Content-Length: 0\r\n\r\n";
    const Outcome outcome = read(response, 1 << 16);
    EXPECT_EQ(outcome.message, "too many headers");
    std::string exactly = "HTTP/1.1 200 OK\r\n";
    for (int i = 0; i < 10'000; ++i) {
        exactly += "X-H" + std::to_string(i) + ": v\r\n";
    }
    EXPECT_EQ(read(exactly + "\r\n", 1 << 16).kind, "") << "10,000 names are allowed";
}

TEST(ResponseReader, ALineStopsAtAMillionCharacters) {
    const Outcome outcome = read(std::string(1'000'100, 'a'), 1 << 16);
    EXPECT_EQ(outcome.kind, "ProtocolError");
    EXPECT_EQ(outcome.message, "invalid http version, `" + std::string(1'000'000, 'a') + "`");
}

} // namespace
} // namespace telmorax::downloader
