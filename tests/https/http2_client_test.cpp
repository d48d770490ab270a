// The client against nginx over the protocol that the build offers by ALPN: HTTP/2 where the build
// has it (nginx's log names "HTTP/2.0"), HTTP/1.1 otherwise, with the same outcomes either way:
// bodies, several requests over one connection, redirects, error statuses, a conditional GET, a
// sink that refuses, the stop flag and the server's end of a connection after its request limit.

#include "core/errors.h"
#include "downloader/http2/session.h"
#include "downloader/http_client.h"
#include "downloader/tls/tls.h"
#include "files.h"
#include "https_fixture.h"
#include "platform/filesystem.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>
#include <gtest/gtest.h>

namespace telmorax::downloader {
namespace {

using telmorax::testing::fixtureCaSearch;
using telmorax::testing::LoggedRequest;
using telmorax::testing::webServer;
namespace fs = std::filesystem;

// The protocol as nginx logs it for a request of this build's client.
std::string loggedProtocol() {
    return alpnOffer().empty() ? "HTTP/1.1" : "HTTP/2.0";
}

fs::path docroot() {
    return telmorax::testing::utf8Path(platform::displayPath(telmorax::testing::httpsFixture().docroot));
}

// Writes a file of size bytes below the document root's "h2/" and returns its path there.
std::string servedFile(const std::string& name, std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
    }
    telmorax::testing::writeFile(docroot() / "h2" / name, bytes);
    return "/h2/" + name;
}

std::string nginxUrl(const std::string& path) {
    return webServer("nginx").root() + path.substr(1);
}

class Http2Client : public ::testing::Test {
protected:
    // Returns nginx's requests since the test began, once one asks for last.
    std::vector<LoggedRequest> requestsUpTo(const std::string& last) const {
        return telmorax::testing::loggedRequests(webServer("nginx"), before_, last);
    }
    // Returns the lines of nginx's connection log since the test began.
    std::vector<std::string> logLines() const {
        std::vector<std::string> lines;
        std::size_t at = 0;
        const std::string log = telmorax::testing::readFile(webServer("nginx").connectionLog);
        for (std::size_t start = 0; start < log.size();) {
            const std::size_t end = log.find('\n', start);
            const std::size_t stop = end == std::string::npos ? log.size() : end;
            if (at++ >= before_) {
                lines.push_back(log.substr(start, stop - start));
            }
            start = stop + 1;
        }
        return lines;
    }

    std::size_t before_ = telmorax::testing::loggedRequestCount(webServer("nginx"));
    TlsContext tls_{fixtureCaSearch()};
    HttpClient client_{tls_};
};

// Counts what a client tells of a transfer.
class CountingWatch final : public TransferWatch {
public:
    void started(std::int64_t size) noexcept override { sizes.push_back(size); }
    void received(std::size_t bytes) noexcept override { bytes_ += bytes; }
    void ended() noexcept override { ++ends; }
    std::vector<std::int64_t> sizes;
    std::uint64_t bytes_ = 0;
    int ends = 0;
};

TEST_F(Http2Client, FetchesGoOverTheOfferedProtocolOnOneConnection) {
    const std::string small = servedFile("small.txt", 450);
    const std::string large = servedFile("large.bin", 24u << 20);
    CountingWatch watch;
    client_.useTransferWatch(&watch);
    EXPECT_EQ(client_.get(nginxUrl(small)), telmorax::testing::readFile(docroot() / "h2/small.txt"));
    // Larger than the windows of HTTP/2's defaults and of the client's own: the window updates
    // keep it going.
    const std::string body = client_.get(nginxUrl(large));
    EXPECT_TRUE(body == telmorax::testing::readFile(docroot() / "h2/large.bin"));
    EXPECT_EQ(client_.get(nginxUrl(small)).size(), 450u);
    client_.close();

    EXPECT_EQ(watch.sizes, (std::vector<std::int64_t>{450, 24 << 20, 450}));
    EXPECT_EQ(watch.bytes_, 450u + (24u << 20) + 450u);
    EXPECT_EQ(watch.ends, 3);
    const std::vector<LoggedRequest> requests = requestsUpTo(large);
    ASSERT_GE(requests.size(), 2u);
    EXPECT_EQ(telmorax::testing::connectionCount(requestsUpTo(small)), 1u);
    // nginx writes a request's line just after its answer: the last one may still be on its way.
    std::vector<std::string> lines = logLines();
    for (int attempt = 0; attempt < 100 && lines.size() < 3u; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        lines = logLines();
    }
    ASSERT_EQ(lines.size(), 3u);
    for (const std::string& line : lines) {
        EXPECT_NE(line.find(" " + loggedProtocol() + "\" 200 "), std::string::npos) << line;
    }
    // The user agent of the request, as nginx's access log records it.
    const std::string access = telmorax::testing::readFile(docroot().parent_path() / "access.log");
    EXPECT_NE(access.find("\"GET /h2/large.bin " + loggedProtocol() + "\" 200 " +
                          std::to_string(24u << 20)),
              std::string::npos);
    EXPECT_NE(access.find(programUserAgent("telmorax")), std::string::npos);
}

TEST_F(Http2Client, ARedirectIsFollowedOverTheSameConnectionAndOneToPlainHttpRefused) {
    telmorax::testing::writeFile(docroot() / "h2dir" / "index.html", "verzeichnis\n");
    // nginx answers a folder without its slash with 301 to the folder.
    EXPECT_EQ(client_.get(nginxUrl("/h2dir")), "verzeichnis\n");
    std::string refused;
    try {
        client_.get(nginxUrl("/redirect/to-plain"));
    } catch (const ProtocolError& error) {
        refused = error.message();
    }
    EXPECT_EQ(refused.rfind("redirect to a URL that is not https refused: http://", 0), 0u)
        << refused;
    const std::vector<LoggedRequest> requests = requestsUpTo("/redirect/to-plain");
    EXPECT_EQ(telmorax::testing::targetsAndStatus(requests),
              (std::vector<std::string>{"/h2dir 301", "/h2dir/ 200", "/redirect/to-plain 302"}));
    EXPECT_EQ(telmorax::testing::connectionCount(requests), 1u);
}

TEST_F(Http2Client, AnErrorStatusIsAnHttpRequestErrorAndTheConnectionStays) {
    const std::string small = servedFile("after-404.txt", 10);
    std::string message;
    int status = 0;
    try {
        client_.get(nginxUrl("/h2/missing.txt"));
    } catch (const HttpRequestError& error) {
        message = error.message();
        status = error.status();
        EXPECT_EQ(error.cause(), "HTTP 404 Not Found: " + nginxUrl("/h2/missing.txt"));
    }
    EXPECT_EQ(status, 404);
    EXPECT_EQ(message, "404 Not Found");
    EXPECT_EQ(client_.get(nginxUrl(small)).size(), 10u);
    const std::vector<LoggedRequest> requests = requestsUpTo(small);
    EXPECT_EQ(telmorax::testing::targetsAndStatus(requests),
              (std::vector<std::string>{"/h2/missing.txt 404", small + " 200"}));
    EXPECT_EQ(telmorax::testing::connectionCount(requests), 1u);
}

TEST_F(Http2Client, AConditionalGetWithTheAnswersValidatorsIsNotModified) {
    const std::string file = servedFile("kept.txt", 300);
    BodyText first;
    const ConditionalAnswer fetched = client_.getConditional(nginxUrl(file), {}, first);
    EXPECT_FALSE(fetched.notModified);
    EXPECT_EQ(first.text.size(), 300u);
    ASSERT_FALSE(fetched.validators.etag.empty());
    ASSERT_FALSE(fetched.validators.lastModified.empty());
    BodyText second;
    const ConditionalAnswer again = client_.getConditional(nginxUrl(file), fetched.validators, second);
    EXPECT_TRUE(again.notModified);
    EXPECT_EQ(second.text, "");
    EXPECT_EQ(telmorax::testing::targetsAndStatus(requestsUpTo(file)),
              (std::vector<std::string>{file + " 200", file + " 304"}));
}

// A sink that takes up to a bound and refuses more, as the callers bound a body.
class BoundedSink final : public BodySink {
public:
    explicit BoundedSink(std::size_t bound) : bound_(bound) {}
    void take(std::string_view piece) override {
        if (taken + piece.size() > bound_) {
            throw ValueError("body beyond its bound");
        }
        taken += piece.size();
    }
    std::size_t taken = 0;

private:
    std::size_t bound_;
};

TEST_F(Http2Client, ABodyBeyondTheCallersBoundEndsTheFetchAndTheNextGoesOn) {
    const std::string large = servedFile("beyond.bin", 8u << 20);
    const std::string small = servedFile("after-beyond.txt", 20);
    BoundedSink sink(1u << 20);
    std::string kind;
    try {
        client_.get(nginxUrl(large), sink);
    } catch (const Error& error) {
        kind = std::string(error.kind()) + ": " + error.message();
    }
    EXPECT_EQ(kind, "ValueError: body beyond its bound");
    EXPECT_LE(sink.taken, 1u << 20);
    EXPECT_GT(sink.taken, 0u);
    EXPECT_EQ(client_.get(nginxUrl(small)).size(), 20u);
}

// A sink that sets the stop flag once it has had a piece.
class StoppingSink final : public BodySink {
public:
    explicit StoppingSink(std::atomic<bool>& stop) : stop_(stop) {}
    void take(std::string_view piece) override {
        taken += piece.size();
        stop_.store(true);
    }
    std::size_t taken = 0;

private:
    std::atomic<bool>& stop_;
};

TEST_F(Http2Client, TheStopFlagEndsTheTransferAtOnce) {
    const std::string large = servedFile("stopped.bin", 64u << 20);
    std::atomic<bool> stop{false};
    client_.useStop(&stop);
    StoppingSink sink(stop);
    std::string kind;
    try {
        client_.get(nginxUrl(large), sink);
    } catch (const Error& error) {
        kind = std::string(error.kind());
    }
    EXPECT_EQ(kind, "CancelledError");
    EXPECT_GT(sink.taken, 0u);
    EXPECT_LT(sink.taken, 64u << 20);
}

TEST_F(Http2Client, TheServersEndOfAConnectionAfterItsRequestLimitTakesANewOne) {
    // nginx ends a connection after 1000 requests (keepalive_requests): over HTTP/2 with a
    // GOAWAY, over HTTP/1.1 with "Connection: close"; the client goes on over a new one.
    const std::string file = servedFile("many.txt", 5);
    constexpr int requests = 1010;
    int fetched = 0;
    for (int i = 0; i < requests; ++i) {
        fetched += client_.get(nginxUrl(file)) == telmorax::testing::readFile(docroot() / "h2/many.txt")
                       ? 1
                       : 0;
    }
    EXPECT_EQ(fetched, requests);
    std::vector<LoggedRequest> logged;
    for (int attempt = 0; attempt < 100; ++attempt) {
        logged = requestsUpTo(file);
        if (logged.size() >= static_cast<std::size_t>(requests)) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(logged.size(), static_cast<std::size_t>(requests));
    EXPECT_EQ(telmorax::testing::connectionCount(logged), 2u);
}

} // namespace
} // namespace telmorax::downloader
