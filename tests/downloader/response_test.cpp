/*
 * Checks how an HTTP response is parsed from a byte stream: what decides the body's length, how
 * interim answers and trailers are handled, where the size bounds lie, and which error kind and
 * message a broken response gives. A fake source serves a text in pieces, a BufferedReader runs on
 * top of it, and the head is read before the body because both come from the same reader, which
 * the head leaves at the body's first byte. Two helpers turn the result or the thrown Error into
 * plain strings, so that tables of cases can be compared field by field.
 */
#include "core/errors.h"
#include "downloader/http/response.h"

#include <functional>
#include <gtest/gtest.h>

namespace telmorax::downloader {
namespace {

// Hands out a text in pieces of a fixed size, then ends.
class TextSource final : public ByteSource {
public:
    // The piece size must be above zero: with zero, readSome would return 0 at once and the text
    // would look ended before its first byte.
    TextSource(std::string text, std::size_t piece) : text_(std::move(text)), piece_(piece) {}
    std::size_t readSome(char* buffer, std::size_t size) override {
        // The smallest of the caller's space, the piece size and what is left wins. A text of 12
        // bytes in pieces of 7 gives 7, then 5, then 0 on each further call, and that 0 is how the
        // end of the connection is played.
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

// What one run gave, as values that outlive the reader and the caught error. On an error the body
// stays empty, even if some of its bytes had arrived.
struct Outcome {
    std::string body;
    std::string kind; // empty when no error
    std::string message;
    bool readToEnd = false;
};

// Runs head and body through one reader, as a caller with a single answer would. Only Error is
// turned into an outcome; another exception type leaves the function and fails the test.
Outcome read(const std::string& response, std::size_t piece) {
    TextSource source(response, piece);
    BufferedReader reader(source);
    Outcome outcome;
    try {
        const ResponseHead head = readResponseHead(reader);
        // The body call needs the head just read, as that decides the framing. If it throws, the
        // assignment does not happen, which is why the case with "abc" out of 10 bytes expects an
        // empty body.
        outcome.body = readResponseBody(reader, head, outcome.readToEnd);
    } catch (const Error& error) {
        outcome.kind = std::string(error.kind());
        outcome.message = error.message();
    }
    return outcome;
}

// One row of a table: the raw response and what must come out of it. An empty kind and message
// mean that no error is expected.
struct FramingCase {
    std::string name;
    std::string response;
    std::string body;
    std::string kind;
    std::string message;
};

// The rows fix the order in which the framing rules apply. Statuses 100, 204 and 304 have no body
// whatever their fields say. After that, Content-Length next to Transfer-Encoding is refused, even
// for an unknown coding. With neither field, an HTTP/1.1 answer is read to the close if it has no
// Connection field or one with the token close, but is empty if that field holds only other words
// such as keep-alive.
TEST(ResponseReader, FramingAndItsErrors) {
    // Ends after the status line only, so each case adds its own fields and the empty line that
    // closes the head.
    const std::string ok = "HTTP/1.1 200 OK\r\n";
    // In the first chunked row the sizes are hexadecimal and the extension after the semicolon is
    // dropped: 4 is "Wiki", 5 is "pedia", and E is 14, namely " in" (3), two CR LF pairs (4) and
    // "chunks." (7). The line ends inside that chunk are data, so a reader that looked for lines
    // there would cut it short. List items of Content-Length are compared with each other: "5, 5"
    // counts as 5, "5, 6" is a conflict, and the empty item in "5," is passed over.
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
        {"Chunked in any case",
         ok + "TRANSFER-ENCODING: Chunked\r\n\r\n4\r\nWiki\r\n0\r\n\r\nnext", "Wiki", "", ""},
        {"chunked with a length",
         ok + "Transfer-Encoding: Chunked\r\nContent-Length: 9\r\n\r\n4\r\nWiki\r\n", "",
         "ProtocolError", "Content-Length together with Transfer-Encoding"},
        {"a length with an unknown coding",
         ok + "Content-Length: 4\r\nTransfer-Encoding: gzip\r\n\r\nWiki", "", "ProtocolError",
         "Content-Length together with Transfer-Encoding"},
        {"a coding before chunked", ok + "Transfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n", "",
         "ProtocolError", "unsupported transfer coding: gzip, chunked"},
        {"chunked twice",
         ok + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", "",
         "ProtocolError", "unsupported transfer coding: chunked, chunked"},
        {"status 204 has no body", "HTTP/1.1 204 No Content\r\nContent-Length: 5\r\n\r\nhello", "",
         "", ""},
        {"status 304 has no body", "HTTP/1.1 304 Not Modified\r\nContent-Length: 7\r\n\r\nhello",
         "", "", ""},
        {"status 304 ignores its coding",
         "HTTP/1.1 304 Not Modified\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello", "", "", ""},
        {"an interim answer has no body",
         "HTTP/1.1 100 Continue\r\nContent-Length: 2\r\n\r\nok", "", "", ""},
        {"Connection: Close reads to close", ok + "Connection: Close\r\n\r\nbye", "bye", "", ""},
        {"close among the connection options",
         ok + "Connection: keep-alive\r\nConnection: TE, CLOSE\r\n\r\nbye", "bye", "", ""},
        {"a word that holds close is no close", ok + "Connection: closed\r\n\r\nbye", "", "", ""},
        {"identical lengths", ok + "Content-Length: 5\r\nContent-length: 5, 5\r\n\r\nhello!",
         "hello", "", ""},
        {"two lengths", ok + "Content-Length: 5\r\nContent-Length: 6\r\n\r\nhello!", "",
         "ProtocolError", "conflicting Content-Length: 5, 6"},
        {"two lengths in one field", ok + "Content-Length: 6, 5\r\n\r\nhello!", "",
         "ProtocolError", "conflicting Content-Length: 6, 5"},
        {"an empty item of a length", ok + "Content-Length: 5,\r\n\r\nhello", "hello", "", ""},
        {"a length of nothing", ok + "Content-Length: , \r\n\r\nhello", "", "ValueError",
         "invalid integer: ,"},
        {"trailer fields",
         ok + "Transfer-Encoding: chunked\r\n\r\n4\r\nWiki\r\n0\r\nX-A: 1\r\nX-B: 2\r\n\r\n",
         "Wiki", "", ""},
        {"trailer section cut short",
         ok + "Transfer-Encoding: chunked\r\n\r\n4\r\nWiki\r\n0\r\nX-A: 1\r\n", "",
         "ProtocolError", "Server terminated connection prematurely"},
        {"no empty line after the last chunk",
         ok + "Transfer-Encoding: chunked\r\n\r\n4\r\nWiki\r\n0\r\n", "", "ProtocolError",
         "Server terminated connection prematurely"},
        {"an empty chunk size line", ok + "Transfer-Encoding: chunked\r\n\r\n\r\n\r\n", "",
         "ProtocolError", "Invalid chunk size: "},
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
        // Pieces of 1 split each CR LF and each number between two reads, and 7 puts the breaks at
        // odd places. 65536 is longer than any response in the table, so head and body can arrive
        // together and the reader must keep the surplus for the body.
        for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{1 << 16}}) {
            const Outcome outcome = read(c.response, piece);
            // EXPECT, not ASSERT, lets the remaining cases run after a failure; the case name and
            // piece size tell which run it was.
            EXPECT_EQ(outcome.kind, c.kind) << c.name << " (pieces of " << piece << ")";
            EXPECT_EQ(outcome.message, c.message) << c.name;
            EXPECT_EQ(outcome.body, c.body) << c.name;
        }
    }
}

// Returns the body of what follows the final head that readFinalResponseHead found in response,
// or the error.
Outcome readFinal(const std::string& response, std::size_t piece) {
    TextSource source(response, piece);
    BufferedReader reader(source);
    Outcome outcome;
    try {
        const ResponseHead head = readFinalResponseHead(reader);
        // The status text in front shows which head was taken as the final one: "404 Not Found|x"
        // means that the 103 before it was passed over and the one body byte was read by the 404's
        // own length.
        outcome.body = head.statusText + "|" + readResponseBody(reader, head, outcome.readToEnd);
    } catch (const Error& error) {
        outcome.kind = std::string(error.kind());
        outcome.message = error.message();
    }
    return outcome;
}

// Interim heads are dropped up to a limit, but a 101 ends the search with an error even when a
// final answer follows it. An error status such as 404 counts as final.
TEST(ResponseReader, InterimAnswersBeforeTheFinalOneAreDropped) {
    const std::string final = "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nbody";
    const std::string hints = "HTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n";
    std::string hundred;
    // Built from the constant, while the expected message below spells out 100; changing the
    // constant means changing that text too.
    for (int i = 0; i < maxInterimAnswers; ++i) {
        hundred += "HTTP/1.1 100 Continue\r\n\r\n";
    }
    // The 102 row announces 3 bytes but sends none. If they were skipped as a body, "HTT" of the
    // final answer would be lost and its status line would start with "P/1.1". In the row past the
    // limit, the hundred 100s are followed by one 103, so the 101st interim answer is the one
    // refused.
    const std::vector<FramingCase> cases = {
        {"no interim answer", final, "200 OK|body", "", ""},
        {"early hints", hints + final, "200 OK|body", "", ""},
        {"an interim answer's length is no body",
         "HTTP/1.1 102 Processing\r\nContent-Length: 3\r\n\r\n" + final, "200 OK|body", "", ""},
        {"a hundred", hundred + final, "200 OK|body", "", ""},
        {"one more than a hundred", hundred + hints + final, "", "ProtocolError",
         "more than 100 interim answers"},
        {"switching protocols", "HTTP/1.1 101 Switching Protocols\r\nUpgrade: h2c\r\n\r\n" + final,
         "", "ProtocolError", "unexpected 101 Switching Protocols"},
        {"a final answer after a 101 is not looked for",
         hints + "HTTP/1.1 101 Switching Protocols\r\n\r\n", "", "ProtocolError",
         "unexpected 101 Switching Protocols"},
        {"cut after an interim answer", hints, "", "ProtocolError",
         "Connection was closed before full request has been made"},
        {"an error status is final", hints + "HTTP/1.1 404 Not Found\r\nContent-Length: 1\r\n\r\nx",
         "404 Not Found|x", "", ""},
    };
    for (const auto& c : cases) {
        for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{1 << 16}}) {
            const Outcome outcome = readFinal(c.response, piece);
            EXPECT_EQ(outcome.kind, c.kind) << c.name << " (pieces of " << piece << ")";
            EXPECT_EQ(outcome.message, c.message) << c.name;
            EXPECT_EQ(outcome.body, c.body) << c.name;
        }
    }
}

TEST(ResponseReader, AllHeadsOfOneAnswerShareTheHeadBound) {
    // Interim answers with a field line of almost a million characters (the bound of one line)
    // each: four of them and the final head pass the 4 MiB of a head, two and the final do not.
    const std::string field = "X-Big: " + std::string(990'000, 'v') + "\r\n";
    std::string interim;
    for (int i = 0; i < 4; ++i) {
        interim += "HTTP/1.1 103 Early Hints\r\n" + field + "\r\n";
    }
    // Each interim head is about 990,000 bytes, so four make about 3.96 million, still below 4 MiB
    // (4,194,304). The final head, of about the same size, brings the sum to 4.95 million. It
    // would pass on its own, so the error can come only from a count that runs on across the
    // heads.
    const Outcome outcome =
        readFinal(interim + "HTTP/1.1 200 OK\r\n" + field + "Content-Length: 0\r\n\r\n", 1 << 16);
    EXPECT_EQ(outcome.kind, "ProtocolError");
    EXPECT_EQ(outcome.message, "too many headers");
    // The four interim heads are identical, so half of the text is exactly two whole heads and the
    // cut does not fall inside a line.
    EXPECT_EQ(readFinal(interim.substr(0, interim.size() / 2) +
                            "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n",
                        1 << 16)
                  .kind,
              "")
        << "two interim answers and the final head are within the bound";
}

// Trailer fields after the last chunk have a bound of their own and their own message. Each field
// here stays under the million characters of one line, so it is the sum that is tested.
TEST(ResponseReader, TheTrailerSectionIsBoundedLikeAHead) {
    const std::string field = "X-T: " + std::string(999'000, 't') + "\r\n";
    std::string trailers;
    // Five fields of 999,007 bytes make 4,995,035, above the 4,194,304 of 4 MiB; four would still
    // fit.
    for (int i = 0; i < 5; ++i) {
        trailers += field;
    }
    // The last chunk comes at once, so the body is empty and the trailer section starts right
    // after this text.
    const std::string start = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n";
    const Outcome over = read(start + trailers + "\r\n", 1 << 16);
    EXPECT_EQ(over.kind, "ProtocolError");
    EXPECT_EQ(over.message, "trailer section larger than 4 MiB");
    EXPECT_EQ(read(start + field + field + "\r\n", 1 << 16).kind, "");
}

// One head with the framing and the connection's fate expected from it. The length is 0 unless the
// kind is BodyKind::length, and answersHead says that the request was a HEAD.
struct DecisionCase {
    std::string name;
    std::string head;
    bool answersHead;
    BodyKind kind;
    std::uint64_t length;
    bool persists;
};

// Parses a head without reading a body. The text must end with the CR LF of its last line, as the
// one added here makes the empty line. Source and reader are gone when the caller uses the result,
// so a ResponseHead must not refer to their memory.
ResponseHead headOf(const std::string& text) {
    TextSource source(text + "\r\n", 1 << 16);
    BufferedReader reader(source);
    return readResponseHead(reader);
}

// Tests the decision by itself, which also reaches answers to HEAD, a case that the whole-response
// helpers do not cover.
TEST(ResponseReader, TheFramingDecision) {
    // For a HEAD answer, a length together with a coding is no error, because the absence of a
    // body is settled first. For the connection, close beats keep-alive, HTTP/1.0 persists only
    // with keep-alive, and a body read to the close rules out reuse.
    const std::vector<DecisionCase> cases = {
        {"a length", "HTTP/1.1 200 OK\r\nContent-Length: 12\r\n", false, BodyKind::length, 12,
         true},
        {"an answer to HEAD has no body",
         "HTTP/1.1 200 OK\r\nContent-Length: 12\r\nTransfer-Encoding: chunked\r\n", true,
         BodyKind::none, 0, true},
        {"an answer to HEAD without a length", "HTTP/1.1 200 OK\r\n", true, BodyKind::none, 0,
         true},
        {"a 304 to HEAD", "HTTP/1.1 304 Not Modified\r\nConnection: close\r\n", true,
         BodyKind::none, 0, false},
        {"204 with a coding", "HTTP/1.1 204 No Content\r\nTransfer-Encoding: chunked\r\n", false,
         BodyKind::none, 0, true},
        {"199 is interim", "HTTP/1.1 199 Whatever\r\nContent-Length: 3\r\n", false, BodyKind::none,
         0, true},
        {"200 without anything reads to the close", "HTTP/1.1 200 OK\r\n", false, BodyKind::toClose,
         0, false},
        {"chunked, in capitals", "HTTP/1.1 200 OK\r\nTransfer-Encoding:  CHUNKED \r\n", false,
         BodyKind::chunked, 0, true},
        {"keep-alive and close", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nConnection: Keep-Alive, Close\r\n",
         false, BodyKind::length, 1, false},
        {"HTTP/1.0 closes", "HTTP/1.0 200 OK\r\nContent-Length: 1\r\n", false, BodyKind::length, 1,
         false},
        {"HTTP/1.0 with keep-alive", "HTTP/1.0 200 OK\r\nContent-Length: 1\r\nConnection: KEEP-ALIVE\r\n",
         false, BodyKind::length, 1, true},
        {"HTTP/1.1 keep-alive without a length", "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\n",
         false, BodyKind::none, 0, true},
    };
    for (const auto& c : cases) {
        const ResponseHead head = headOf(c.head);
        const BodyFraming framing = bodyFraming(head, c.answersHead);
        EXPECT_EQ(framing.kind, c.kind) << c.name;
        EXPECT_EQ(framing.length, c.length) << c.name;
        // The framing is needed besides the head: a plain HTTP/1.1 200 has no Connection: close,
        // yet cannot persist, since only the close ends its body.
        EXPECT_EQ(connectionPersists(head, framing), c.persists) << c.name;
    }
}

// Tokens are gathered from all fields of the name, whatever its case, and compared whole and
// without regard to case. The empty item between the two commas does no harm.
TEST(ResponseReader, ConnectionTokens) {
    const ResponseHead head = headOf(
        "HTTP/1.1 200 OK\r\nConnection: upgrade,,  Keep-Alive\r\nconnection: x-close\r\n");
    EXPECT_TRUE(headerHasToken(head.headers, "Connection", "keep-alive"));
    EXPECT_TRUE(headerHasToken(head.headers, "connection", "UPGRADE"));
    EXPECT_TRUE(headerHasToken(head.headers, "connection", "X-Close"));
    // The second field holds "x-close"; a search for a substring would wrongly find close in it
    // and end a connection that may stay open.
    EXPECT_FALSE(headerHasToken(head.headers, "connection", "close"));
    EXPECT_FALSE(headerHasToken(head.headers, "transfer-encoding", "chunked"));
}

// An indented line continues the field before it, joined by a line feed with its own indent kept.
// Right after the status line there is no field to continue, so such a line is dropped and not
// taken as a header.
TEST(ResponseReader, HeaderNamesFoldCaseValuesAreStrippedAndContinued) {
    TextSource source("HTTP/1.1 302 Found\r\n LEADING: ignored\r\nLoCaTiOn: \t/first \r\nX-Long: "
                      "one\r\n two\r\n\tthree\r\n"
                      "location: /second\r\n\r\n",
                      3);
    BufferedReader reader(source);
    const ResponseHead head = readResponseHead(reader);
    EXPECT_EQ(head.statusCode, 302);
    EXPECT_EQ(head.statusText, "302 Found");
    // Stops the test here if the field is missing, as the next line dereferences the pointer. Of
    // the two Location fields, first gives the earlier one.
    ASSERT_NE(head.headers.first("Location"), nullptr);
    EXPECT_EQ(*head.headers.first("location"), "/first");
    EXPECT_EQ(*head.headers.first("x-long"), "one\n two\n\tthree");
    EXPECT_EQ(head.headers.first("leading"), nullptr);
}

// The limit is on the number of names. At about 13 bytes a line, 10,000 fields stay near 120 KB,
// far from the 4 MiB bound that gives the same message.
TEST(ResponseReader, TooManyHeaderNames) {
    std::string response = "HTTP/1.1 200 OK\r\n";
    // Counting from 0 up to and including 10,000 makes 10,001 names, one too many even before
    // Content-Length is added.
    for (int i = 0; i <= 10'000; ++i) {
        response += "X-H" + std::to_string(i) + ": v\r\n";
    }
    response += "Content-Length: 0\r\n\r\n";
    const Outcome outcome = read(response, 1 << 16);
    EXPECT_EQ(outcome.message, "too many headers");
    // Exactly 10,000 names and no Content-Length, which would be one more. The body is then read
    // to the close and is empty.
    std::string exactly = "HTTP/1.1 200 OK\r\n";
    for (int i = 0; i < 10'000; ++i) {
        exactly += "X-H" + std::to_string(i) + ": v\r\n";
    }
    EXPECT_EQ(read(exactly + "\r\n", 1 << 16).kind, "") << "10,000 names are allowed";
}

// A line that reaches the bound is ended there and handed on as a line, not refused for its
// length. The error below is thus about the version: the text has no line end at all, so only the
// bound can have made a line of it.
TEST(ResponseReader, ALineStopsAtAMillionCharacters) {
    const Outcome outcome = read(std::string(1'000'100, 'a'), 1 << 16);
    EXPECT_EQ(outcome.kind, "ProtocolError");
    EXPECT_EQ(outcome.message,
              "invalid http version, `" + std::string(1'000, 'a') + "\xE2\x80\xA6`")
        << "the message shows the line within its bound";
    // A status line of a million characters ends there, and what follows is the next line: a
    // Content-Length of 2 that the body keeps to.
    const std::string status = "HTTP/1.1 200 ";
    // The status prefix has 13 characters, so 999,987 letters fill the line to exactly 1,000,000.
    // No CR LF stands before Content-Length; one letter fewer would pull its "C" into the status
    // line and spoil the field's name.
    const Outcome split =
        read(status + std::string(1'000'000 - status.size(), 'r') + "Content-Length: 2\r\n\r\nbody",
             1 << 16);
    // The message is cut because it may quote the very long line.
    EXPECT_EQ(split.kind, "") << split.message.substr(0, 200);
    EXPECT_EQ(split.body, "bo");
}

// Control characters in the status text come out as \x escapes, so that a server's text cannot
// steer the terminal or log it is shown in, while printable UTF-8 is kept.
TEST(ResponseReader, TheStatusTextIsShownEscapedAndBounded) {
    struct Case {
        std::string statusLine, statusText;
        int code;
    };
    // The explicit length 28 keeps the part after the NUL, where a plain literal would end.
    // Literals are split before "Found" and "d" because F and d are hex digits and would join the
    // escape. The bytes C2 9B are a control character in UTF-8 and are escaped one by one, while
    // C3 A4 is a letter and stays. In the last case "404 " and 996 letters make the 1,000
    // characters kept before the ellipsis.
    for (const Case& c : {
             Case{"HTTP/1.1 404 Not Found", "404 Not Found", 404},
             Case{std::string("HTTP/1.1 404 Not\x1b[2J\x08" "Found\0x", 28),
                  R"(404 Not\x1b[2J\x08Found\x00x)", 404},
             Case{"HTTP/1.1 502 B\xC3\xA4\xC2\x9B" "d", R"(502 B)" "\xC3\xA4" R"(\xc2\x9bd)", 502},
             Case{"HTTP/1.1 404 " + std::string(5'000, 'R'),
                  "404 " + std::string(996, 'R') + "\xE2\x80\xA6", 404},
         }) {
        TextSource source(c.statusLine + "\r\nContent-Length: 0\r\n\r\n", 1 << 16);
        BufferedReader reader(source);
        const ResponseHead head = readResponseHead(reader);
        EXPECT_EQ(head.statusText, c.statusText);
        EXPECT_EQ(head.statusCode, c.code);
    }
}

} // namespace
} // namespace telmorax::downloader
