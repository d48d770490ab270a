// The update run through the fixture's squid to nginx, as telmorax-cli makes it: inside a CONNECT
// tunnel the program speaks what nginx and it agree on by ALPN (HTTP/2 where the build has it,
// HTTP/1.1 otherwise; nginx's log names the protocol of each request), with the same outcome either
// way, and every tunnel that squid logs is one connection that nginx saw. Through squid's TLS
// inspection the program speaks what squid offers it (squid reads HTTP/1.1 alone and logs each
// request it read inside the bumped connection).

#include "cli_runs.h"
#include "downloader/http2/session.h"
#include "files.h"
#include "https_fixture.h"
#include "platform/filesystem.h"
#include "published_release.h"

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>
#include <gtest/gtest.h>

namespace telmorax::testing {
namespace {

namespace fs = std::filesystem;

// A request as nginx's connection log names it, with its protocol.
struct ProtocolRequest {
    std::string clientPort; // one per connection
    std::string target;
    std::string protocol;   // "HTTP/1.1", "HTTP/2.0"
    int status = 0;
};

// Returns nginx's requests after the first `from` lines of its connection log (each line
//   CLIENT_PORT REQUESTS "METHOD TARGET PROTOCOL" STATUS BYTES).
std::vector<ProtocolRequest> nginxRequestsSince(std::size_t from) {
    std::vector<ProtocolRequest> requests;
    std::istringstream log(readFile(webServer("nginx").connectionLog));
    std::size_t at = 0;
    for (std::string line; std::getline(log, line);) {
        if (at++ < from) {
            continue;
        }
        const auto open = line.find('"');
        const auto close = open == std::string::npos ? open : line.find('"', open + 1);
        EXPECT_NE(close, std::string::npos) << "not a line of nginx's connection log: " << line;
        if (close == std::string::npos) {
            continue;
        }
        ProtocolRequest request;
        request.clientPort = line.substr(0, line.find(' '));
        std::istringstream requestLine(line.substr(open + 1, close - open - 1));
        std::string method;
        requestLine >> method >> request.target >> request.protocol;
        std::istringstream(line.substr(close + 1)) >> request.status;
        requests.push_back(request);
    }
    return requests;
}

class ProxyTunnelProtocol : public ::testing::Test {
protected:
    void SetUp() override { published = releaseOfFourFilesEach(), publish(published); }

    // Installs 2025 in German through proxy (launcher as cliProgram takes it); returns the run.
    CliRun install(const std::string& proxy, const std::string& launcher) {
        const std::string server =
            "https://localhost:" + std::to_string(httpsFixture().goodPort) + "/";
        ChildProcess child(cliProgram(TELMORAX_CLI_PATH,
                                      "install --version 2025.0 --dir '" +
                                          destination.path().string() + "' --proxy '" + proxy +
                                          "'",
                                      server, launcher));
        return finished(child);
    }

    // Expects the four files of 2025 in German in the destination, as published.
    void expectInstalled() const {
        for (const Published& f : published) {
            if (f.year == 2025 && f.language == "de") {
                const fs::path target = destination.path() / f.ort / f.sub / f.name;
                EXPECT_EQ(readFile(target), f.content) << target;
            }
        }
    }

    std::vector<Published> published;
    TemporaryDirectory destination;
};

// The protocol that nginx logs for a request the program makes to it itself: h2 where the build
// offers it by ALPN.
std::string ownProtocol() {
    return downloader::alpnOffer().empty() ? "HTTP/1.1" : "HTTP/2.0";
}

TEST_F(ProxyTunnelProtocol, InsideTheConnectTunnelTheRunSpeaksWhatNginxAndTheBuildAgreeOn) {
    const HttpsFixture& fixture = httpsFixture();
    const std::string good = std::to_string(fixture.goodPort);
    struct Case {
        const char* name;
        std::string proxy;
        std::string user; // the proxy user as squid logs the tunnel's line
    };
    std::vector<Case> cases = {
        {"the open port", "http://127.0.0.1:" + std::to_string(fixture.proxyPort), "-"},
        {"the port that asks for Basic credentials",
         "http://" + fixture.proxyUser + ":p%40ss%3Aw%25rd@127.0.0.1:" +
             std::to_string(fixture.proxyAuthPort),
         fixture.proxyUser},
    };
    if (onWindows) {
        // NTLM by the system's own handshake (SSPI) with the proxy URL's user; the native
        // program offers no NTLM.
        cases.push_back({"the port that asks for NTLM",
                         "http://OFFICE%5Calice:geheim@127.0.0.1:" +
                             std::to_string(fixture.ntlmProxyPort),
                         "OFFICE\\\\alice"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(destination.path());
        fs::create_directories(destination.path());
        const std::vector<std::string> tunnel = {"TCP_TUNNEL/200 ",
                                                 " CONNECT localhost:" + good + " " + c.user + " "};
        const std::size_t tunnelsBefore = proxyLogLines(tunnel, 0);
        const std::size_t nginxBefore = loggedRequestCount(webServer("nginx"));

        const CliRun run = install(c.proxy, "");
        EXPECT_EQ(run.exitCode, 0) << run.output;
        EXPECT_NE(run.output.find("Dateien gesamt: 4   ge\xC3\xA4ndert: 4\n"), std::string::npos)
            << run.output;
        expectInstalled();

        // nginx may log a request just after the program has read its answer.
        loggedRequests(webServer("nginx"), nginxBefore, "/software/allplan/signaturen.json.gz");
        const std::vector<ProtocolRequest> requests = nginxRequestsSince(nginxBefore);
        EXPECT_GE(requests.size(), 5u) << "the list and the four files at least";
        std::set<std::string> connections;
        for (const ProtocolRequest& request : requests) {
            EXPECT_EQ(request.protocol, ownProtocol()) << request.target;
            connections.insert(request.clientPort);
        }
        // squid logs a tunnel once it has ended; each one carried one connection to nginx.
        EXPECT_EQ(proxyLogLines(tunnel, tunnelsBefore + connections.size()) - tunnelsBefore,
                  connections.size())
            << "every connection that nginx saw came through a tunnel of squid's";
    }
}

TEST_F(ProxyTunnelProtocol, ThroughTlsInspectionTheRunSpeaksWhatSquidOffersIt) {
    if (onWindows) {
        GTEST_SKIP() << "the program trusts the company CA of the inspecting proxy by the Windows "
                        "certificate store there, which WindowsCertificateStoreTest fills for "
                        "the install through that proxy";
    }
    const std::string good = std::to_string(httpsFixture().goodPort);
    const std::vector<std::string> bumped = {"TCP_MISS/200 ",
                                             " GET https://localhost:" + good + "/software/"};
    const std::size_t bumpedBefore = proxyLogLines(bumped, 0);
    const std::size_t nginxBefore = loggedRequestCount(webServer("nginx"));

    const CliRun run =
        install("http://127.0.0.1:" + std::to_string(httpsFixture().bumpProxyPort),
                "env SSL_CERT_FILE='" + platform::displayPath(httpsFixture().companyBundle) + "'");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("Dateien gesamt: 4   ge\xC3\xA4ndert: 4\n"), std::string::npos)
        << run.output;
    expectInstalled();

    // squid picks no protocol by ALPN when it shows the program its own certificate, so the
    // program speaks HTTP/1.1 inside; squid reads each request and asks nginx in HTTP/1.1 itself.
    EXPECT_GE(proxyLogLines(bumped, bumpedBefore + 5) - bumpedBefore, 5u)
        << "squid read the list and the four files as HTTP/1.1 requests";
    loggedRequests(webServer("nginx"), nginxBefore, "/software/allplan/signaturen.json.gz");
    const std::vector<ProtocolRequest> requests = nginxRequestsSince(nginxBefore);
    EXPECT_GE(requests.size(), 5u);
    for (const ProtocolRequest& request : requests) {
        EXPECT_EQ(request.protocol, "HTTP/1.1") << request.target;
    }
}

} // namespace
} // namespace telmorax::testing
