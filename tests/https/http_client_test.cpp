/*
 * Fetches run from the client against the local servers of the HTTPS fixture, and the exact
 * bodies, error kinds and messages are compared with what is expected. Tests that need a single
 * answer go through a helper that builds a new TLS context and client for each URL and turns an
 * error into plain strings. Tests about kept connections, resumed sessions, validators or proxies
 * hold one client over several requests instead, and there the order of the requests is part of
 * the test. The last group swaps the test CA for the programs' own bundle search and steers it
 * through PATH and files on disk.
 */
#include "core/errors.h"
#include "core/paths.h"
#include "downloader/http_client.h"
#include "downloader/tls/tls.h"
#include "files.h"
#include "https_fixture.h"
#include "platform/environment.h"
#include "platform/filesystem.h"
#include "platform/network.h"
#include "scoped_environment.h"

#include <filesystem>
#include <functional>
#include <vector>
#include <gtest/gtest.h>

namespace telmorax::downloader {
namespace {

using telmorax::testing::fixtureCaSearch;
using telmorax::testing::httpsFixture;
using telmorax::testing::ScopedEnvironmentVariable;
using telmorax::testing::scriptedUrl;

// An empty kind means success. After an error the body is empty, because the assignment from get()
// never took place, so no test sees a partial body here.
struct Result {
    std::string body;
    std::string kind;
    std::string message;
};

// Fetches url with a new client of a new TLS context that finds its CA bundle as search says (by
// default the test CA) and returns the body or the error.
Result fetch(const std::string& url, const CaSearch& search = fixtureCaSearch()) {
    Result result;
    // The context is made inside the try as well, so a CA bundle that cannot be found ends up in
    // the result like a failed request. The client is declared after the context it uses and is
    // therefore destroyed before it.
    try {
        TlsContext tls(search);
        HttpClient client(tls);
        result.body = client.get(url);
    } catch (const Error& error) {
        // Errors derived from Error become strings. An exception of another type passes through
        // and fails the test that called.
        result.kind = std::string(error.kind());
        result.message = error.message();
    }
    return result;
}

// GoogleTest builds a new fixture object for each test, so the context starts without sessions
// from an earlier test. As a member it also outlives the clients that a test body makes from it.
class HttpClientTest : public ::testing::Test {
protected:
    TlsContext tls{fixtureCaSearch()};
};

// The server sends the request back as the body, so the comparison covers order, case and spacing
// of the header lines. The fifth line is the empty one that ends the head.
TEST_F(HttpClientTest, TheRequestIsFiveLinesExactly) {
    const Result result = fetch(scriptedUrl("/echo"));
    EXPECT_EQ(result.kind, "");
    EXPECT_EQ(result.body, "GET /echo HTTP/1.1\r\nHost: 127.0.0.1:" +
                               std::to_string(httpsFixture().scriptedPort) +
                               "\r\nConnection: Keep-Alive\r\nuser-agent: " +
                               programUserAgent("telmorax") + "\r\n\r\n");
}

// One client makes all the requests, so the test also shows that validators belong to a single
// call and that a 304 leaves the client ready for the next answer.
TEST_F(HttpClientTest, AConditionalGetSendsTheValidatorsAndTakesA304AsNotModified) {
    const std::filesystem::path file = telmorax::testing::utf8Path(
                                           platform::displayPath(httpsFixture().docroot)) /
                                       "conditional.txt";
    telmorax::testing::writeFile(file, "kept bytes");
    const std::string url =
        "https://localhost:" + std::to_string(httpsFixture().goodPort) + "/conditional.txt";
    HttpClient client(tls);
    BodyText fresh;
    const ConditionalAnswer first = client.getConditional(url, {}, fresh);
    EXPECT_FALSE(first.notModified);
    EXPECT_EQ(fresh.text, "kept bytes");
    // Both validators must be there before going on: with an empty one, the cases below would send
    // fewer conditions than they claim to.
    ASSERT_FALSE(first.validators.etag.empty());
    ASSERT_FALSE(first.validators.lastModified.empty());

    struct Case {
        Validators validators;
        bool notModified;
    };
    // Either validator alone is enough for a 304. The entity tag keeps its quotation marks because
    // it is sent as it stands; one that does not match brings the whole body again.
    for (const Case& c : std::vector<Case>{
             {first.validators, true},
             {{first.validators.etag, ""}, true},
             {{"", first.validators.lastModified}, true},
             {{"\"another\"", ""}, false},
         }) {
        BodyText body;
        const ConditionalAnswer answer = client.getConditional(url, c.validators, body);
        EXPECT_EQ(answer.notModified, c.notModified) << c.validators.etag;
        EXPECT_EQ(body.text, c.notModified ? "" : "kept bytes") << c.validators.etag;
        // A 304 hands back empty validators, so a caller has to keep those it sent. A full answer
        // brings the same ones as the first fetch, since the file has not changed.
        EXPECT_EQ(answer.validators, c.notModified ? Validators{} : first.validators);
    }
    // The connection stays for the next request after a 304, which carries no validators.
    EXPECT_EQ(client.get(url), "kept bytes");
    // A plain get() after the conditional ones must not repeat their conditions. "If-" would match
    // either of the two header lines.
    const std::string echo = client.get(scriptedUrl("/echo"));
    EXPECT_EQ(echo.find("If-"), std::string::npos) << echo;
    BodyText echoed;
    client.getConditional(scriptedUrl("/echo"), {"W/\"e\"", "Sat, 02 Jan 2027 07:00:00 GMT"},
                          echoed);
    // Cutting two characters removes the final CRLF, which is the empty line. The two conditions
    // then follow the usual header lines, and the empty line is put back at the end.
    EXPECT_EQ(echoed.text, echo.substr(0, echo.size() - 2) +
                               "If-None-Match: W/\"e\"\r\nIf-Modified-Since: Sat, 02 Jan 2027 "
                               "07:00:00 GMT\r\n\r\n");
    std::filesystem::remove(file);
}

// Expected outcome of one path: either a body with empty kind and message, or an error with an
// empty body.
struct ScriptedCase {
    std::string path;
    std::string body;
    std::string kind;
    std::string message;
};

// Redirects are followed five deep. /redirect/5 arrives, while /redirect/6 uses up the five and
// yields the body of the next redirect answer, "redirect 1", without an error; /loop ends in the
// same way. A 404 or 503 is an error, but a 304 to an unconditional request is an empty body.
TEST_F(HttpClientTest, AnswersOfTheScriptedServer) {
    // Bodies that end early are told apart by their framing: a length of 10 with 3 bytes received,
    // a length with no body at all, and a chunk cut short each have their own message. The huge
    // chunk size is hexadecimal, 1 followed by 16 zeros, which is 2 to the power of 64 and one
    // more than 64 bits can hold.
    const std::vector<ScriptedCase> cases = {
        {"/read-to-close", "the body ends when the server closes", "", ""},
        {"/keep-alive-empty", "", "", ""},
        {"/http10", "old server", "", ""},
        {"/connection-close", "first", "", ""},
        {"/chunked", "Wikipedia in\r\n\r\nchunks.", "", ""},
        {"/redirect/5", "arrived", "", ""},
        {"/redirect/6", "redirect 1", "", ""},
        {"/loop", "loop", "", ""},
        {"/relative/start", "other", "", ""},
        {"/absolute-path/start", "other path with query", "", ""},
        {"/no-location", "", "ProtocolError", "location header expected"},
        {"/no-scheme", "", "ValueError", "No uri scheme supplied."},
        {"/javascript", "", "HttpRequestError", "404 Not Found"},
        {"/status-304", "", "", ""},
        {"/status-100", "", "ProtocolError",
         "Connection was closed before full request has been made"},
        {"/status-404", "", "HttpRequestError", "404 Not Found"},
        {"/status-503", "", "HttpRequestError", "503 Service Unavailable"},
        {"/cut-head", "", "ProtocolError",
         "Connection was closed before full request has been made"},
        {"/cut-body", "", "ProtocolError",
         "Received length doesn't match expected length. Wanted 10 got: 3"},
        {"/no-body", "", "ProtocolError", "Got disconnected while trying to read body."},
        {"/cut-chunk", "", "ProtocolError", "Server terminated connection prematurely"},
        {"/huge-chunk", "", "ProtocolError", "Invalid chunk size: 10000000000000000"},
        {"/huge-length", "", "ProtocolError", "response body larger than 1 GiB"},
        {"/too-many-headers", "", "ProtocolError", "too many headers"},
        {"/repeated-headers", "", "ProtocolError", "too many headers"},
        {"/continuations", "", "ProtocolError", "too many headers"},
        {"/huge-announced", "", "ProtocolError", "response body larger than 1 GiB"},
        {"/trickle", "slowly, but arriving", "", ""},
    };
    for (const auto& c : cases) {
        // Each case has its own client, so a connection left half read by one case cannot disturb
        // the next.
        const Result result = fetch(scriptedUrl(c.path));
        EXPECT_EQ(result.kind, c.kind) << c.path << ": " << result.message;
        EXPECT_EQ(result.message, c.message) << c.path;
        EXPECT_EQ(result.body, c.body) << c.path;
    }
}

TEST_F(HttpClientTest, GarbageAndEndlessLinesAreProtocolErrors) {
    const Result garbage = fetch(scriptedUrl("/garbage"));
    EXPECT_EQ(garbage.kind, "ProtocolError");
    // rfind with position 0 tests for a prefix; what follows it is the server's garbage.
    EXPECT_EQ(garbage.message.rfind("invalid http version, `", 0), 0u);
    const Result million = fetch(scriptedUrl("/million"));
    EXPECT_EQ(million.kind, "ProtocolError");
    // The message keeps the first 1,000 characters and then one ellipsis, three bytes in UTF-8,
    // before the closing backquote.
    EXPECT_EQ(million.message,
              "invalid http version, `" + std::string(1'000, 'a') + "\xE2\x80\xA6`")
        << "the line of a million characters is shown within its bound";
}

// The server answers /connections with a running count. The count is compared with the one read
// first, not with a fixed number, because other tests may have connected before.
TEST_F(HttpClientTest, RedirectsToTheSameServerReuseTheConnection) {
    HttpClient client(tls);
    const std::string before = client.get(scriptedUrl("/connections"));
    EXPECT_EQ(client.get(scriptedUrl("/redirect/5")), "arrived");
    EXPECT_EQ(client.get(scriptedUrl("/connections")), before);
    client.close();
    client.close(); // closing a closed client does nothing
    // The client can still be used after close(): the next request opens exactly one new
    // connection.
    EXPECT_EQ(std::stoi(client.get(scriptedUrl("/connections"))), std::stoi(before) + 1);
}

TEST_F(HttpClientTest, ANewConnectionResumesTheSessionOfThePreviousOneToTheSameServer) {
    const std::string url =
        "https://localhost:" + std::to_string(httpsFixture().scriptedTlsPort) + "/session-reused";
    // The context is new in this test, which is why the first answer has to be "no". The order of
    // the three requests matters, as each one depends on the session left by the one before.
    HttpClient client(tls);
    EXPECT_EQ(client.get(url), "no") << "the first connection makes a full handshake";
    EXPECT_EQ(client.get(url), "yes") << "the answer said Connection: close; the next resumes";
    HttpClient other(tls); // the same TLS context: the session is the context's, not the client's
    EXPECT_EQ(other.get(url), "yes");
}

TEST_F(HttpClientTest, AServerThatClosesDuringTheHandshake) {
    // An https URL is pointed at the plain port, so the server gets a TLS greeting where it
    // expects a request and closes. The close counts as a TLS error, unlike the silence of the
    // mute port further down, which is an OSError.
    const Result result =
        fetch("https://127.0.0.1:" + std::to_string(httpsFixture().scriptedPort) + "/echo");
    EXPECT_EQ(result.kind, "SslError");
    EXPECT_EQ(result.message, "TLS/SSL connection failed to initiate, socket closed prematurely.");
}

TEST_F(HttpClientTest, ARefusedConnectionIsASystemError) {
    // Nothing is expected to listen on port 1. The text comes from the system and differs between
    // platforms, so it only has to be there.
    const Result refused = fetch("http://127.0.0.1:1/x");
    EXPECT_EQ(refused.kind, "OSError");
    EXPECT_FALSE(refused.message.empty());
}

// The server's certificate has to fit both the name and the IP address, since the client checks it
// against the host as written in the URL.
TEST_F(HttpClientTest, AGoodHttpsDownloadByNameAndByAddress) {
    const std::string port = std::to_string(httpsFixture().goodPort);
    EXPECT_EQ(fetch("https://localhost:" + port + "/hello.txt").body, "Hallo TELMORAX\n");
    EXPECT_EQ(fetch("https://127.0.0.1:" + port + "/hello.txt").body, "Hallo TELMORAX\n");
    const Result missing = fetch("https://localhost:" + port + "/missing.txt");
    EXPECT_EQ(missing.kind, "HttpRequestError");
    EXPECT_EQ(missing.message, "404 Not Found");
    EXPECT_EQ(fetch("https://localhost:" + port + "/empty.txt").body, "");
}

TEST_F(HttpClientTest, CertificatesThatDoNotFitAreTlsErrors) {
    const auto& fixture = httpsFixture();
    // The first server shows a certificate for another host, the second one from a CA outside the
    // test bundle. Both have to fail in verification, so the message is checked as well as the
    // kind.
    for (const std::string& url :
         {"https://localhost:" + std::to_string(fixture.wrongHostPort) + "/hello.txt",
          "https://localhost:" + std::to_string(fixture.otherCaPort) + "/hello.txt"}) {
        const Result result = fetch(url);
        EXPECT_EQ(result.kind, "SslError") << url;
        EXPECT_NE(result.message.find("certificate verify failed"), std::string::npos)
            << result.message;
    }
    // Here the server does not speak TLS at all. It is still an SslError, but the text is left
    // open.
    const Result plain = fetch("https://localhost:" + std::to_string(fixture.plainPort) + "/");
    EXPECT_EQ(plain.kind, "SslError") << plain.message;
}

TEST_F(HttpClientTest, RedirectsThatWouldLeaveHttpsAreRefusedBeforeAnyRequest) {
    const auto& fixture = httpsFixture();
    const std::string plain = "127.0.0.1:" + std::to_string(fixture.plainPort) + "/index.txt";
    for (const std::string& scheme : {std::string("http"), std::string("gopher")}) {
        // The paths are /redirect/to-plain for http and /redirect/to-gopher for gopher; both lead
        // to the same host, port and file, so one expected message serves for the two.
        const Result result = fetch("https://localhost:" + std::to_string(fixture.goodPort) +
                                    "/redirect/to-" + (scheme == "http" ? "plain" : scheme));
        EXPECT_EQ(result.kind, "ProtocolError") << scheme;
        EXPECT_EQ(result.message,
                  "redirect to a URL that is not https refused: " + scheme + "://" + plain);
    }
    // The error message alone would not show whether the target had already been asked, so the
    // servers' access log is searched too. A test that fetched /index.txt into the same log would
    // make this check fail.
    const std::string log =
        platform::readWholeFile(joinPath(directoryPart(fixture.docroot), "access.log"));
    EXPECT_EQ(log.find("GET /index.txt"), std::string::npos) << "nothing was asked of the target";

    // A plain fetch (the tests' scripted server) may be redirected over plain http, but never to
    // another scheme.
    EXPECT_EQ(fetch(scriptedUrl("/redirect/2")).body, "arrived");
    const Result gopher = fetch(scriptedUrl("/redirect-gopher"));
    EXPECT_EQ(gopher.kind, "ProtocolError");
    EXPECT_EQ(gopher.message.rfind("redirect to a URL that is not https refused: gopher://", 0),
              0u);
}

// The sources that send every fetch through the fixture's squid (its port that asks for nothing).
ProxySources throughSquid() {
    return {"http://127.0.0.1:" + std::to_string(httpsFixture().proxyPort), "", ""};
}

TEST_F(HttpClientTest, InsideTheProxysTunnelTheRequestTheCertificateChecksAndTheCaRulesAreTheSame) {
    const auto& fixture = httpsFixture();
    HttpClient client(tls);
    client.useProxies(throughSquid());
    const std::string echo =
        "https://localhost:" + std::to_string(fixture.scriptedTlsPort) + "/echo";
    // The expected bytes are those of a direct request to the same URL, so nothing meant for the
    // proxy may reach the target inside the tunnel.
    EXPECT_EQ(client.get(echo), requestBytes(parseUrl(echo), programUserAgent("telmorax")));
    EXPECT_EQ(client.get("https://localhost:" + std::to_string(fixture.goodPort) + "/hello.txt"),
              "Hallo TELMORAX\n");
    for (const std::string& url :
         {"https://localhost:" + std::to_string(fixture.wrongHostPort) + "/hello.txt",
          "https://localhost:" + std::to_string(fixture.otherCaPort) + "/hello.txt"}) {
        try {
            client.get(url);
            // Without this line a fetch that wrongly succeeds would pass unnoticed. Only SslError
            // is caught, so a failure of the proxy itself escapes and fails the test.
            ADD_FAILURE() << url;
        } catch (const SslError& error) {
            EXPECT_NE(error.message().find("certificate verify failed"), std::string::npos)
                << error.message();
        }
    }
}

// A kept connection is reused only if both the target and the proxy are the same. Without the
// second condition, a request made after the proxy was switched off would still travel through the
// old tunnel.
TEST_F(HttpClientTest, RedirectsAndTheKeptConnectionGoThroughTheTunnelPerTargetAndProxy) {
    const std::string root = "https://localhost:" + std::to_string(httpsFixture().scriptedTlsPort);
    HttpClient client(tls);
    client.useProxies(throughSquid());
    const std::string before = client.get(root + "/connections");
    EXPECT_EQ(client.get(root + "/redirect/5"), "arrived");
    EXPECT_EQ(client.get(root + "/connections"), before) << "one tunnel for all of them";
    client.useProxies({});
    EXPECT_EQ(std::stoi(client.get(root + "/connections")), std::stoi(before) + 1)
        << "a direct connection is another one";
    // The count stays where it was: the direct connection is now the kept one and serves this
    // request as well.
    EXPECT_EQ(std::stoi(client.get(root + "/connections")), std::stoi(before) + 1);
}

TEST_F(HttpClientTest, TheProxysOwnFailuresNameIt) {
    const auto& fixture = httpsFixture();
    const std::string auth = "http://127.0.0.1:" + std::to_string(fixture.proxyAuthPort);
    const std::string url = "https://localhost:" + std::to_string(fixture.goodPort) + "/hello.txt";
    // The three cases are a proxy that refuses the connection, one that gets no credentials, and
    // one that gets a wrong password. In the last, the expected message names the proxy by its
    // address without the user name and password that its URL carries.
    const struct {
        std::string proxy;
        std::string message;
        bool systemTextFollows; // the system's text of the failure, after message
    } cases[] = {
        {"http://127.0.0.1:1", "proxy http://127.0.0.1:1: ", true},
        {auth,
         "proxy " + auth +
             " answered CONNECT with 407 Proxy Authentication Required (it "
             "asks for a user name and password)",
         false},
        {"http://" + fixture.proxyUser +
             ":wrong@127.0.0.1:" + std::to_string(fixture.proxyAuthPort),
         "proxy " + auth +
             " answered CONNECT with 407 Proxy Authentication Required (its user "
             "name or password was refused)",
         false},
    };
    for (const auto& c : cases) {
        HttpClient client(tls);
        client.useProxies({c.proxy, "", ""});
        try {
            client.get(url);
            ADD_FAILURE() << c.proxy;
        } catch (const ProxyError& error) {
            if (c.systemTextFollows) {
                // The start of the message is fixed and the system's text varies, so the prefix is
                // compared and the rest only has to exist.
                EXPECT_EQ(error.message().substr(0, c.message.size()), c.message);
                EXPECT_GT(error.message().size(), c.message.size()) << error.message();
            } else {
                EXPECT_EQ(error.message(), c.message);
            }
        }
    }
}

TEST_F(HttpClientTest, AServerThatStallsEndsTheFetchAsANetworkErrorASlowOneDoesNot) {
    // The test programs give up after two seconds without a byte (the shipped ones after 60).
    for (const std::string& path : {std::string("/silent"), std::string("/continue-then-nothing"),
                                    std::string("/stall-in-body")}) {
        // The three paths stall at different stages: before an answer, after an interim answer and
        // within the body. The limit has to hold in each of them.
        const Result stalled = fetch(scriptedUrl(path));
        EXPECT_EQ(stalled.kind, "OSError") << path << ": " << stalled.message;
        EXPECT_FALSE(stalled.message.empty()) << path;
    }
    // The limit counts the time since the last byte, not the length of the whole transfer: gaps of
    // half a second stay below two seconds however many there are.
    const Result slow = fetch(scriptedUrl("/slow-moving"));
    EXPECT_EQ(slow.kind, "") << slow.message;
    EXPECT_EQ(slow.body, "slow") << "a byte every half second is never cut";
}

TEST_F(HttpClientTest, AServerThatNeverAnswersTheTlsHandshakeEndsTheFetch) {
    // The connection is accepted, but the handshake gets no reply. The time limit therefore has to
    // cover the handshake too, and running into it is a network error, not a TLS error.
    const Result result =
        fetch("https://127.0.0.1:" + std::to_string(httpsFixture().mutePort) + "/x");
    EXPECT_EQ(result.kind, "OSError") << result.message;
    EXPECT_FALSE(result.message.empty());
}

TEST_F(HttpClientTest, AConnectionThatIsNeverAcceptedIsGivenUp) {
    // Here the wait is in connecting itself, before a byte could be sent, so the limit on reads
    // would not end it.
    const Result result =
        fetch("http://127.0.0.1:" + std::to_string(httpsFixture().stuckPort) + "/x");
    EXPECT_EQ(result.kind, "OSError") << result.message;
    EXPECT_FALSE(result.message.empty());
}

TEST_F(HttpClientTest, ATlsSetupThatFailsReleasesWhatItMade) {
    // A host that looks like an IPv6 literal but is none fails after SSL_new; the sanitizer run
    // (LeakSanitizer) shows that nothing of the setup stays behind.
    struct Idle final : platform::TcpConnection {
        std::size_t readSome(char*, std::size_t) override { return 0; }
        void writeAll(std::string_view) override {}
        bool hasPendingInput() noexcept override { return false; }
        bool awaitInput(int) noexcept override { return false; }
        void useStop(const std::atomic<bool>*) noexcept override {}
    };
    // Making the context outside EXPECT_THROW keeps a failure to load the bundle apart from the
    // failure under test.
    tls.get(); // the client context, made
    // The connection is handed over as a unique_ptr, so it is released even though the call
    // throws.
    EXPECT_THROW(tlsConnection(tls, std::make_unique<Idle>(), "not:an:address", 443), SslError);
}

// The search of the shipped programs: beside the program, then along PATH, which these tests set.
class CaSearchTest : public ::testing::Test {
protected:
    // The search is built anew in each call, while the PATH set by the test is in force, so a test
    // can change files between two calls and see the difference.
    static Result fetchAsTheProgram(const std::string& url) {
        return fetch(url, processCaSearch());
    }
    // This server's certificate comes from the test CA, so the fetch succeeds only if the search
    // has found that CA's bundle.
    std::string goodUrl() const {
        return "https://localhost:" + std::to_string(httpsFixture().goodPort) + "/hello.txt";
    }
    // A directory whose cacert.pem does not load.
    telmorax::testing::TemporaryDirectory brokenDir;
    // Used as the whole PATH, so that a bundle somewhere along the machine's real PATH cannot be
    // found by chance.
    telmorax::testing::TemporaryDirectory emptyDir;

    void SetUp() override {
        telmorax::testing::writeFile(brokenDir.path() / "cacert.pem",
                                     platform::readWholeFile(httpsFixture().brokenBundle));
    }
};

TEST_F(CaSearchTest, NoBundleAnywhere) {
    const ScopedEnvironmentVariable path("PATH", emptyDir.corePath());
    const Result result = fetchAsTheProgram(goodUrl());
    EXPECT_EQ(result.kind, "IOError");
    EXPECT_EQ(result.message, "No SSL/TLS CA certificates found.");
}

TEST_F(CaSearchTest, TheFirstLoadableBundleAlongPathWins) {
    const char separator = platform::pathListSeparator();
    // The broken directory comes first and is passed over. The second entry stands in quotation
    // marks, which the search has to remove before it looks there.
    const ScopedEnvironmentVariable path("PATH", brokenDir.corePath() + separator + "\"" +
                                                     httpsFixture().caDirectory + "\"");
    EXPECT_EQ(fetchAsTheProgram(goodUrl()).body, "Hallo TELMORAX\n");
}

// OpenSSL's own defaults would honour these variables. The first half shows that a good bundle
// named there does not help, the second that a broken one does no harm when PATH has a good one.
TEST_F(CaSearchTest, SslCertFileChangesNothing) {
    {
        const ScopedEnvironmentVariable path("PATH", emptyDir.corePath());
        const ScopedEnvironmentVariable certFile("SSL_CERT_FILE", httpsFixture().caBundle);
        const ScopedEnvironmentVariable certDir("SSL_CERT_DIR", httpsFixture().caDirectory);
        EXPECT_EQ(fetchAsTheProgram(goodUrl()).message, "No SSL/TLS CA certificates found.");
    }
    const ScopedEnvironmentVariable path("PATH", httpsFixture().caDirectory);
    const ScopedEnvironmentVariable certFile("SSL_CERT_FILE", httpsFixture().brokenBundle);
    EXPECT_EQ(fetchAsTheProgram(goodUrl()).body, "Hallo TELMORAX\n");
}

TEST_F(CaSearchTest, ABrokenBundleBesideTheProgramEndsTheSearch) {
    const std::string beside = std::string(directoryPart(platform::programPath())) + "\\cacert.pem";
    const std::filesystem::path besidePath =
        telmorax::testing::utf8Path(platform::displayPath(beside));
    // This has to come before the writes below: the test overwrites and finally deletes the file
    // at this path, which would destroy a real bundle.
    ASSERT_FALSE(std::filesystem::exists(besidePath)) << "a bundle lies beside the test program";
    // PATH holds a good bundle all the time. If the search went on after the broken file beside
    // the program, the first fetch would succeed.
    const ScopedEnvironmentVariable path("PATH", httpsFixture().caDirectory);
    telmorax::testing::writeFile(besidePath, platform::readWholeFile(httpsFixture().brokenBundle));
    const Result broken = fetchAsTheProgram(goodUrl());
    telmorax::testing::writeFile(besidePath, platform::readWholeFile(httpsFixture().caBundle));
    const Result good = fetchAsTheProgram(goodUrl());
    // The file is removed before the results are checked. Left behind, it would be found first by
    // the other tests of this search and change their outcome.
    std::filesystem::remove(besidePath);
    EXPECT_EQ(broken.message, "No SSL/TLS CA certificates found.");
    EXPECT_EQ(good.body, "Hallo TELMORAX\n");
}

} // namespace
} // namespace telmorax::downloader
