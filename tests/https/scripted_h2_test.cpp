// The client and telmorax-cli against the scripted HTTP/2 server, for what real servers do not do on
// demand: a stream that stalls (after its head and part of its body, or before any head), a
// stream reset mid-body, a stream refused, a GOAWAY while the run goes on. Over HTTP/2 a stall
// ends the fetch as over HTTP/1.1, a reset fails that file alone, and a stream the server did not
// process goes once more and succeeds. A build without HTTP/2 agrees on no protocol with that
// server, which closes: every case fails cleanly and writes nothing.

#include "child_process.h"
#include "cli_runs.h"
#include "core/errors.h"
#include "downloader/http2/session.h"
#include "downloader/http_client.h"
#include "downloader/tls/tls.h"
#include "files.h"
#include "https_fixture.h"
#include "published_release.h"
#include "veri/fetch_backoff.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>
#include <gtest/gtest.h>

namespace telmorax::testing {
namespace {

namespace fs = std::filesystem;

// True when this build speaks HTTP/2 (it offers h2 by ALPN).
bool http2() {
    return !downloader::alpnOffer().empty();
}

// A request as the scripted HTTP/2 server logs it.
struct H2Request {
    int connection = 0;
    int stream = 0;
    std::string target;
};

// Returns the lines of the server's request log after the first `from` ones.
std::vector<H2Request> h2Requests(std::size_t from) {
    std::istringstream log(readFile(utf8Path(httpsFixture().scriptedH2Log)));
    std::vector<H2Request> requests;
    std::string line;
    for (std::size_t at = 0; std::getline(log, line); ++at) {
        if (at < from) {
            continue;
        }
        std::istringstream fields(line);
        H2Request request;
        fields >> request.connection >> request.stream >> request.target;
        requests.push_back(request);
    }
    return requests;
}

// Returns how often each target was asked.
std::map<std::string, int> askedPerTarget(const std::vector<H2Request>& requests) {
    std::map<std::string, int> asked;
    for (const H2Request& request : requests) {
        ++asked[request.target];
    }
    return asked;
}

// Returns the number of connections that requests came over.
std::size_t connections(const std::vector<H2Request>& requests) {
    std::set<int> serials;
    for (const H2Request& request : requests) {
        serials.insert(request.connection);
    }
    return serials.size();
}

// Returns a tag that no other test of any run against this fixture uses (the server keeps the
// counts of /refused/ and /goaway/ per tag as long as it runs).
std::string freshTag() {
    static int made = 0;
    return std::to_string(std::chrono::system_clock::now().time_since_epoch().count()) + "-" +
           std::to_string(++made);
}

// The URL of target (beginning with "/") on the scripted HTTP/2 server.
std::string h2Url(const std::string& target) {
    return "https://localhost:" + std::to_string(httpsFixture().scriptedH2Port) + target;
}

class ScriptedH2 : public ::testing::Test {
protected:
    void SetUp() override {
        files = releaseOfFourFilesEach();
        publish(files, ListSigning{});
        before = countLines(readFile(utf8Path(httpsFixture().scriptedH2Log)));
    }

    // Returns the server's requests since the test began.
    std::vector<H2Request> requests() const { return h2Requests(before); }

    // Runs an install of 2025 in German from root (below the server) that demands a signed list.
    CliRun install(const std::string& root) {
        ChildProcess child(cliProgram(TELMORAX_CLI_PATH,
                                      "install --version 2025.0 --dir '" +
                                          destination.path().string() + "'",
                                      h2Url(root), "env TELMORAX_TEST_REQUIRE_SIGNED_LIST=ON"));
        return finished(child);
    }

    // Returns the names of the files of the run's release that are installed as published; fails
    // the test for a file installed with other content.
    std::set<std::string> installed() const {
        std::set<std::string> names;
        for (const Published& f : files) {
            const fs::path target = destination.path() / f.ort / f.sub / f.name;
            if (f.year == 2025 && f.language == "de" && fs::exists(target)) {
                EXPECT_EQ(readFile(target), f.content) << target;
                names.insert(f.name);
            }
        }
        return names;
    }

    // Returns every file name of the run's release (2025, German).
    std::set<std::string> all() const {
        std::set<std::string> names;
        for (const Published& f : files) {
            if (f.year == 2025 && f.language == "de") {
                names.insert(f.name);
            }
        }
        return names;
    }

    std::vector<Published> files;
    std::size_t before = 0;
    TemporaryDirectory destination;
    downloader::TlsContext tls{fixtureCaSearch()};
};

// What a fetch through the client ended with.
struct Fetched {
    std::string body;
    std::string kind; // the error's kind, empty when the fetch succeeded
    std::string message;
};

Fetched fetchWith(downloader::HttpClient& client, const std::string& url) {
    Fetched fetched;
    try {
        fetched.body = client.get(url);
    } catch (const Error& error) {
        fetched.kind = std::string(error.kind());
        fetched.message = error.message();
    }
    return fetched;
}

// Returns the message of the error that a stall over HTTP/1.1 ends a fetch with (the scripted
// server's TLS port sends a head and part of the body, then nothing).
std::string http1StallMessage(downloader::TlsContext& tls) {
    downloader::HttpClient client(tls);
    const Fetched stalled = fetchWith(client, "https://localhost:" +
                                                  std::to_string(httpsFixture().scriptedTlsPort) +
                                                  "/stall-in-body");
    EXPECT_EQ(stalled.kind, "OSError") << stalled.message;
    EXPECT_FALSE(stalled.message.empty());
    return stalled.message;
}

TEST_F(ScriptedH2, AStalledOrResetStreamEndsItsFetchAndTheNextFetchSucceeds) {
    const std::string file = "software/allplan/2025/de/teil1.pyd.gz";
    const std::string stalled = http1StallMessage(tls);
    struct Case {
        std::string mode;
        std::string kind;    // of the failed fetch
        std::string message; // its message (a stall's as over HTTP/1.1), or a part of it
        bool whole;
    };
    for (const Case& c : {Case{"stall", "OSError", stalled, true},
                          Case{"stall-head", "OSError", stalled, true},
                          // The connection's PINGs are no byte of the stream: its own stall ends it.
                          Case{"stall-pinging", "OSError", stalled, true},
                          Case{"reset", "ProtocolError", "INTERNAL_ERROR", false}}) {
        SCOPED_TRACE(c.mode);
        downloader::HttpClient client(tls);
        const Fetched failed = fetchWith(client, h2Url("/" + c.mode + "/teil1.pyd.gz/" + file));
        const Fetched next = fetchWith(client, h2Url("/" + c.mode + "/teil1.pyd.gz/hello.txt"));
        if (!http2()) {
            EXPECT_NE(failed.kind, "") << "no protocol agreed: the server closes";
            EXPECT_NE(next.kind, "");
            continue;
        }
        EXPECT_EQ(failed.kind, c.kind) << failed.message;
        if (c.whole) {
            EXPECT_EQ(failed.message, c.message);
        } else {
            EXPECT_NE(failed.message.find(c.message), std::string::npos) << failed.message;
        }
        EXPECT_EQ(next.kind, "") << next.message;
        EXPECT_EQ(next.body, readFile(docroot() / "hello.txt"));
    }
    const std::vector<H2Request> logged = requests();
    if (!http2()) {
        EXPECT_TRUE(logged.empty()) << "no request reaches a server without a protocol agreed";
        return;
    }
    const std::map<std::string, int> asked = askedPerTarget(logged);
    for (const std::string mode : {"stall", "stall-head", "stall-pinging", "reset"}) {
        EXPECT_GE(asked.count("/" + mode + "/teil1.pyd.gz/" + file), 1u) << mode;
        EXPECT_EQ(asked.count("/" + mode + "/teil1.pyd.gz/hello.txt"), 1u) << mode;
    }
}

TEST_F(ScriptedH2, ARefusedStreamGoesOnceMoreAndSucceeds) {
    const std::string tag = freshTag();
    downloader::HttpClient client(tls);
    const std::vector<std::string> names = {"hello.txt", "software/allplan/2025/de/teil0.pyd.gz",
                                            "software/allplan/2025/de/teil3.pyd.gz"};
    for (const std::string& name : names) {
        const Fetched fetched = fetchWith(client, h2Url("/refused/" + tag + "/" + name));
        if (!http2()) {
            EXPECT_NE(fetched.kind, "") << name;
            continue;
        }
        EXPECT_EQ(fetched.kind, "") << name << ": " << fetched.message;
        EXPECT_EQ(fetched.body, readFile(docroot() / name)) << name;
    }
    const std::map<std::string, int> asked = askedPerTarget(requests());
    if (!http2()) {
        EXPECT_TRUE(asked.empty());
        return;
    }
    for (const std::string& name : names) {
        const auto found = asked.find("/refused/" + tag + "/" + name);
        ASSERT_NE(found, asked.end()) << name;
        EXPECT_EQ(found->second, 2) << name << ": refused once, then answered";
    }
    EXPECT_EQ(asked.size(), names.size());
}

TEST_F(ScriptedH2, AFreshInstallOfASignedListGoesOverHttp2) {
    const CliRun run = install("/files/");
    if (!http2()) {
        EXPECT_EQ(run.exitCode, 1) << run.output;
        EXPECT_TRUE(installed().empty());
        EXPECT_TRUE(fs::is_empty(destination.path())) << "nothing written";
        EXPECT_TRUE(requests().empty());
        return;
    }
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("Dateien gesamt: 4   ge\xC3\xA4ndert: 4"), std::string::npos)
        << run.output;
    EXPECT_EQ(installed(), all());
    const std::map<std::string, int> asked = askedPerTarget(requests());
    EXPECT_EQ(asked.count("/files/software/allplan/signaturen.json.gz"), 1u);
    EXPECT_EQ(asked.count("/files/software/allplan/signaturen.json.sig.gz"), 1u);
    for (const auto& [target, times] : asked) {
        EXPECT_EQ(times, 1) << target;
    }
}

TEST_F(ScriptedH2, AStalledOrResetStreamEndsTheRunAsOverHttp1WithItsCauseAndExitCodeOne) {
    const std::string port = std::to_string(httpsFixture().scriptedH2Port);
    const std::string stallText = http1StallMessage(tls);
    struct Case {
        std::string mode;
        std::string failed;     // the file whose stream misbehaves
        std::string causeStart; // its cause line begins so
        std::string causeEnd;   // and ends so
        int mostAsked;          // the most times the file may be asked (0: the back-off's tries)
    };
    for (const Case& c :
         {Case{"stall", "teil2.pyd", "Ursache: localhost:" + port + ": ", stallText, 0},
          Case{"stall-head", "teil0.pyd", "Ursache: localhost:" + port + ": ", stallText, 0},
          Case{"reset", "teil1.pyd", "Ursache: localhost:" + port + ": ", "INTERNAL_ERROR",
               veri::answerTriesPerEntry}}) {
        SCOPED_TRACE(c.mode);
        fs::remove_all(destination.path());
        fs::create_directories(destination.path());
        const std::size_t from = countLines(readFile(utf8Path(httpsFixture().scriptedH2Log)));
        const CliRun run = install("/" + c.mode + "/" + c.failed + ".gz/");
        EXPECT_EQ(run.exitCode, 1) << run.output;
        if (!http2()) {
            EXPECT_TRUE(fs::is_empty(destination.path())) << "nothing written";
            EXPECT_TRUE(h2Requests(from).empty());
            continue;
        }
        const std::set<std::string> written = installed();
        EXPECT_EQ(written.count(c.failed), 0u) << run.output;
        EXPECT_EQ(lineStarting(run.output, "telmorax-cli: "),
                  "telmorax-cli: Ein unerwarteter Fehler ist aufgetreten.")
            << run.output;
        const std::string cause = lineStarting(run.output, c.causeStart);
        ASSERT_FALSE(cause.empty()) << run.output;
        ASSERT_GE(cause.size(), c.causeEnd.size()) << cause;
        EXPECT_EQ(cause.substr(cause.size() - c.causeEnd.size()), c.causeEnd) << cause;
        const std::string target =
            "/" + c.mode + "/" + c.failed + ".gz/software/allplan/2025/de/" + c.failed + ".gz";
        const std::map<std::string, int> asked = askedPerTarget(h2Requests(from));
        ASSERT_EQ(asked.count(target), 1u);
        if (c.mostAsked > 0) {
            EXPECT_LE(asked.at(target), c.mostAsked);
        }
        for (const auto& [other, times] : asked) {
            if (other != target) {
                EXPECT_EQ(times, 1) << other;
            }
        }
    }
}

TEST_F(ScriptedH2, RefusedStreamsAndAGoawayMidRunInstallEveryFileNoneAskedMoreThanTwice) {
    struct Case {
        std::string root;
        bool everyTargetTwice; // each target refused once, then answered
    };
    for (const Case& c : {Case{"/refused/" + freshTag() + "/", true},
                          Case{"/goaway/2/" + freshTag() + "/", false},
                          Case{"/goaway/3/" + freshTag() + "/", false}}) {
        SCOPED_TRACE(c.root);
        fs::remove_all(destination.path());
        fs::create_directories(destination.path());
        const std::size_t from = countLines(readFile(utf8Path(httpsFixture().scriptedH2Log)));
        const CliRun run = install(c.root);
        const std::vector<H2Request> logged = h2Requests(from);
        if (!http2()) {
            EXPECT_EQ(run.exitCode, 1) << run.output;
            EXPECT_TRUE(fs::is_empty(destination.path())) << "nothing written";
            EXPECT_TRUE(logged.empty());
            continue;
        }
        EXPECT_EQ(run.exitCode, 0) << run.output;
        EXPECT_EQ(installed(), all()) << run.output;
        const std::map<std::string, int> asked = askedPerTarget(logged);
        EXPECT_EQ(asked.count(c.root + "software/allplan/signaturen.json.sig.gz"), 1u);
        for (const auto& [target, times] : asked) {
            EXPECT_LE(times, 2) << target;
            if (c.everyTargetTwice) {
                EXPECT_EQ(times, 2) << target;
            }
        }
        std::vector<H2Request> ofTheRun; // the list, its signature and the files, not the logo
        for (const H2Request& request : logged) {
            if (request.target.rfind(c.root + "software/", 0) == 0) {
                ofTheRun.push_back(request);
            }
        }
        if (c.everyTargetTwice) {
            // A refused stream is tried again on the connection that refused it, which goes on.
            EXPECT_EQ(connections(ofTheRun), 1u);
        } else {
            EXPECT_GE(connections(ofTheRun), 2u) << "the GOAWAY took a new connection";
        }
    }
}

} // namespace
} // namespace telmorax::testing
