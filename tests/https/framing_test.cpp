// How the client frames the answers of the scripted server, plain and over TLS: interim answers
// before the final one, codings and connection options in any case, statuses without a body,
// trailer fields, lengths that disagree, and bytes that nobody asked for on a kept connection.
// Each case says whether the next request still goes over the same connection, which shows that
// the client stayed in step with the server.

#include "core/errors.h"
#include "downloader/http_client.h"
#include "downloader/tls/tls.h"
#include "https_fixture.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace telmorax::downloader {
namespace {

using telmorax::testing::fixtureCaSearch;
using telmorax::testing::httpsFixture;

// The roots of the scripted server: plain and TLS.
std::vector<std::string> roots() {
    return {"http://127.0.0.1:" + std::to_string(httpsFixture().scriptedPort),
            "https://localhost:" + std::to_string(httpsFixture().scriptedTlsPort)};
}

enum class Next { same, fresh }; // the connection of the request after the case

struct FramingCase {
    std::string path;
    std::string body;
    std::string kind;
    std::string message;
    Next next;
};

struct Outcome {
    std::string body;
    std::string kind;
    std::string message;
};

Outcome fetchWith(HttpClient& client, const std::string& url) {
    Outcome outcome;
    try {
        outcome.body = client.get(url);
    } catch (const Error& error) {
        outcome.kind = std::string(error.kind());
        outcome.message = error.message();
    }
    return outcome;
}

class Framing : public ::testing::Test {
protected:
    TlsContext tls{fixtureCaSearch()};
};

TEST_F(Framing, AnswersAreReadAsFarAsTheirFramingGoesAndNoFurther) {
    const std::vector<FramingCase> cases = {
        // Interim answers are dropped, whatever they announce; 101 is no answer to a GET.
        {"/early-hints", "after the hints", "", "", Next::same},
        {"/interim-several", "after three interim answers", "", "", Next::same},
        {"/status-100", "", "ProtocolError",
         "Connection was closed before full request has been made", Next::fresh},
        {"/switching-protocols", "", "ProtocolError",
         "unexpected 101 Switching Protocols", Next::fresh},
        {"/interim-endless", "", "ProtocolError", "more than 100 interim answers", Next::fresh},
        // Codings and connection options are tokens without case.
        {"/chunked-capitals", "chunks", "", "", Next::same},
        {"/close-capitals", "read to the close", "", "", Next::fresh},
        {"/close-in-list", "close in a list", "", "", Next::fresh},
        // 204 and 304 have no body, whatever their headers say.
        {"/status-304-length", "", "", "", Next::same},
        {"/status-204-length", "", "", "", Next::same},
        // The trailer section is read to its empty line.
        {"/chunked-trailers", "trailer", "", "", Next::same},
        // Lengths that disagree with each other or with a transfer coding.
        {"/lengths-differ", "", "ProtocolError", "conflicting Content-Length: 5, 6", Next::fresh},
        {"/lengths-differ-in-one", "", "ProtocolError", "conflicting Content-Length: 5, 6",
         Next::fresh},
        {"/length-and-chunked", "", "ProtocolError",
         "Content-Length together with Transfer-Encoding", Next::fresh},
        {"/lengths-repeated", "hello", "", "", Next::same},
        // An answer that follows an answer unasked is never taken for the next request's.
        {"/junk-after-length", "first", "", "", Next::fresh},
        {"/junk-after-large", std::string(200'000, 'L'), "", "", Next::fresh},
    };
    for (const std::string& root : roots()) {
        for (const auto& c : cases) {
            HttpClient client(tls);
            const std::string before = client.get(root + "/connection-id");
            const Outcome outcome = fetchWith(client, root + c.path);
            EXPECT_EQ(outcome.kind, c.kind) << root << c.path << ": " << outcome.message;
            EXPECT_EQ(outcome.message, c.message) << root << c.path;
            EXPECT_EQ(outcome.body.size(), c.body.size()) << root << c.path;
            EXPECT_TRUE(outcome.body == c.body) << root << c.path;
            const Outcome after = fetchWith(client, root + "/connection-id");
            ASSERT_EQ(after.kind, "") << root << c.path << ": the next answer: " << after.message;
            if (c.next == Next::same) {
                EXPECT_EQ(after.body, before) << root << c.path << ": the connection was kept";
            } else {
                EXPECT_NE(after.body, before) << root << c.path << ": a new connection";
            }
        }
    }
}

TEST_F(Framing, AnAnswerThatArrivesUnaskedOnAKeptConnectionIsNeverTakenForTheNextOne) {
    int round = 0;
    for (const std::string& root : roots()) {
        const std::string token = std::to_string(++round);
        HttpClient client(tls);
        const std::string before = client.get(root + "/connection-id");
        EXPECT_EQ(client.get(root + "/stray-later/" + token), "answered");
        // Another connection asks the server to send the unasked answer on the kept one, and
        // has its own answer only once it has been sent.
        {
            HttpClient other(tls);
            ASSERT_EQ(other.get(root + "/stray-release/" + token), "sent") << root;
        }
        const Outcome next = fetchWith(client, root + "/connection-id");
        EXPECT_EQ(next.kind, "") << root << ": " << next.message;
        EXPECT_NE(next.body, before) << root << ": the request went over a new connection";
        EXPECT_FALSE(next.body.empty()) << root;
    }
}

TEST_F(Framing, AKeptConnectionStaysInStepOverManyAnswersOfEveryFraming) {
    // Chunked with trailers, 304 with a length, interim answers, repeated lengths: each answer
    // read exactly to its end, the next request on the same connection gets its own answer.
    for (const std::string& root : roots()) {
        HttpClient client(tls);
        const std::string id = client.get(root + "/connection-id");
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(client.get(root + "/chunked-trailers"), "trailer") << root;
            EXPECT_EQ(client.get(root + "/status-304-length"), "") << root;
            EXPECT_EQ(client.get(root + "/early-hints"), "after the hints") << root;
            EXPECT_EQ(client.get(root + "/lengths-repeated"), "hello") << root;
            EXPECT_EQ(client.get(root + "/chunked-capitals"), "chunks") << root;
        }
        EXPECT_EQ(client.get(root + "/connection-id"), id) << root << ": one connection for all";
    }
}

} // namespace
} // namespace telmorax::downloader
