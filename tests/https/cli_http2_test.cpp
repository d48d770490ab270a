// telmorax-cli as an admin runs it against nginx, Apache httpd (mod_http2) and lighttpd over the
// protocol that the build offers by ALPN: HTTP/2 where the build has it, HTTP/1.1 otherwise. The
// outcomes are the same either way (files, exit codes, lines); the servers' own logs show the
// protocol, the requests and the connections they came over.

#include "child_process.h"
#include "cli_runs.h"
#include "downloader/http2/session.h"
#include "files.h"
#include "https_fixture.h"
#include "platform/filesystem.h"
#include "published_release.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <gtest/gtest.h>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace telmorax::testing {
namespace {

namespace fs = std::filesystem;

// The program fetches side by side over as many connections as the shipped one.
const std::string asShipped = "env TELMORAX_TEST_FETCH_CONNECTIONS=8";

// An empty ALPN offer means the build speaks HTTP/1.1 alone. Every protocol-dependent expectation
// in these tests branches on this one answer, so the same cases run unchanged against either
// build.
bool http2Built() {
    return !downloader::alpnOffer().empty();
}

// The protocol that the servers log for a request of this build's program.
std::string expectedProtocol() {
    // Compared as a whole string with the protocol field of a logged request, so the spelling must
    // be the log's own: "HTTP/2.0", not "HTTP/2".
    return http2Built() ? "HTTP/2.0" : "HTTP/1.1";
}

// Returns count files of 2025 in German (teil01.pyd, ...), in Bibliothek and Skripte, every fifth
// in a subdirectory Neu; with bytes, each content that many bytes that gzip does not shrink.
std::vector<Published> releaseOf(int count, std::size_t bytes = 0) {
    std::vector<Published> files;
    // A fixed start value makes the bytes the same in each run. It must not be zero, because the
    // shifts and xors below would then yield zero for ever. The state carries over from file to
    // file, so the fillings differ between files too.
    std::uint64_t state = 0x9E3779B97F4A7C15u;
    for (int i = 1; i <= count; ++i) {
        // The padding covers one digit, which keeps the names equally long up to teil99.pyd.
        const std::string name = (i < 10 ? "teil0" : "teil") + std::to_string(i) + ".pyd";
        std::string content = "content " + name;
        // With bytes at 0 the loop never runs and the content is just "content teil01.pyd".
        // Otherwise one byte is added per turn, so the content ends at exactly bytes, unless the
        // opening text (18 characters for teil01.pyd) is already longer.
        while (content.size() < bytes) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            content += static_cast<char>(state >> 56);
        }
        // File 5 is odd and divisible by five, so it goes to Bibliothek/Neu; file 10 goes to
        // Skripte/Neu; file 7 lies directly in Bibliothek. The initialisers are positional and
        // must follow the order of Published's fields.
        files.push_back({name, i % 2 ? "Bibliothek" : "Skripte", i % 5 ? "" : "Neu", "de",
                         "2025/de", 2025, content, ""});
    }
    return files;
}

// Neither ort nor sub enters the served path: teil05.pyd, installed in Bibliothek/Neu, is served
// as /software/allplan/2025/de/teil05.pyd.gz. Names must therefore be unique within a release, or
// two files would share one target.
std::string servedTarget(const Published& f) {
    return "/software/allplan/" + f.speicherort + "/" + f.name + ".gz";
}

// The requests of a run for the logo, the list and its signature, with status.
std::vector<std::string> listRequests(int status) {
    // One status serves all three: 200 when the list is transferred, 304 when a repeated run finds
    // it unchanged. The form "TARGET STATUS" has to match the lines of targetsAndStatus, with
    // which differences compares them.
    const std::string code = " " + std::to_string(status);
    return {"/fileadmin/user_upload/Logo_Pythonparts_web.png" + code,
            "/software/allplan/signaturen.json.gz" + code,
            "/software/allplan/signaturen.json.sig.gz" + code};
}

// Returns "+LINE" for each of logged beyond expected and "-LINE" for each of expected missing
// from logged, whatever their order (the answers of concurrent requests end in any order).
std::vector<std::string> differences(const std::vector<LoggedRequest>& logged,
                                     std::vector<std::string> expected) {
    // Both sides are sorted first because set_difference requires it. Duplicates count: a target
    // logged twice but expected once leaves one "+" line, so an empty result proves that each
    // expected request was made exactly as often as listed, and nothing besides.
    std::vector<std::string> actual = targetsAndStatus(logged);
    std::sort(actual.begin(), actual.end());
    std::sort(expected.begin(), expected.end());
    std::vector<std::string> extra, missing, all;
    std::set_difference(actual.begin(), actual.end(), expected.begin(), expected.end(),
                        std::back_inserter(extra));
    std::set_difference(expected.begin(), expected.end(), actual.begin(), actual.end(),
                        std::back_inserter(missing));
    for (const std::string& line : extra) {
        all.push_back("+" + line);
    }
    for (const std::string& line : missing) {
        all.push_back("-" + line);
    }
    return all;
}

// Shared ground for the tests below: a test publishes a release, installFrom runs the program and
// collects what the server logged of that run, and the static helpers check the log and the
// output. The servers outlive a single run, so requests are told apart by their position in the
// log, not by clearing it.
class CliRunsOverHttp2 : public ::testing::Test {
protected:
    std::string install() const {
        return "install --version 2025.0 --dir '" + destination.path().string() + "'";
    }

    // An empty sub does no harm here: appending an empty path only leaves a trailing separator,
    // and the name follows it.
    fs::path target(const Published& f) const {
        return destination.path() / f.ort / f.sub / f.name;
    }

    // Runs install against from; returns the run and what from logged of it, once it has logged
    // at least `least` requests (or ten seconds have passed).
    CliRun installFrom(const WebServer& from, std::size_t least,
                       std::vector<LoggedRequest>& requests) {
        // Must be read before the program starts; a request logged earlier than this count would
        // be lost from the run's share.
        const std::size_t before = loggedRequestCount(from);
        ChildProcess child(cliProgram(TELMORAX_CLI_PATH, install(), from.root(), asShipped));
        CliRun result = finished(child);
        // The wait for the log begins after the program has ended, so its time limit covers the
        // server's delay in logging and not the run itself.
        requests = requestsSince(from, before, least);
        return result;
    }

    static std::vector<LoggedRequest> requestsSince(const WebServer& from, std::size_t before,
                                                    std::size_t least) {
        // A server may write its log line after the client already has the answer, so the log can
        // lag behind the ended program. A hundred waits of 100 ms make the ten seconds. Running
        // out of time is not reported here: the shorter list is returned, and the caller's
        // comparison shows what is missing.
        for (int attempt = 0; attempt < 100 && loggedRequestCount(from) < before + least;
             ++attempt) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        // Every run asks for the list.
        return loggedRequests(from, before, "/software/allplan/signaturen.json.gz");
    }

    static void expectProtocol(const std::vector<LoggedRequest>& requests) {
        // Without this check an empty log would pass the loop unseen. The assertion leaves this
        // helper only; the calling test carries on.
        ASSERT_FALSE(requests.empty());
        for (const LoggedRequest& request : requests) {
            EXPECT_EQ(request.protocol, expectedProtocol()) << request.target;
        }
    }

    // Expects "Datei ersetzt/angelegt NAME" of each file in output, in the list's order.
    static void expectInstalledInListOrder(const std::string& output,
                                           const std::vector<Published>& files) {
        // Position of the previous file's line. Each search starts at the beginning of the output
        // rather than here, so a line in the wrong place is reported as out of order and not as
        // missing.
        std::size_t at = 0;
        for (const Published& f : files) {
            const std::size_t line = output.find("Datei ersetzt/angelegt " + f.name + "\n");
            ASSERT_NE(line, std::string::npos) << f.name << ": " << output;
            EXPECT_GE(line, at) << f.name << " out of the list's order: " << output;
            at = line;
        }
    }

    TemporaryDirectory destination;
};

// Each case against each of the servers that speak HTTP/2 by ALPN.
class CliOverHttp2 : public CliRunsOverHttp2, public ::testing::WithParamInterface<const char*> {
protected:
    // The parameter is the server's name, so one test body runs once for each name in the
    // instantiation below.
    const WebServer& server() const { return webServer(GetParam()); }
};

TEST_P(CliOverHttp2, InstallsFortySignedFilesAndASecondRunFindsThemAllCurrent) {
    const std::vector<Published> files = releaseOf(40);
    ListSigning signing;
    signing.listVersion = "3";
    publish(files, signing);

    std::vector<LoggedRequest> requests;
    // 43 is the 40 files plus the logo, the list and its signature.
    const CliRun first = installFrom(server(), 43, requests);
    EXPECT_EQ(first.exitCode, 0) << first.output;
    // A hex escape takes in all hex digits that follow it. The l after \xBC ends it here; a
    // following letter from a to f would need the literal split.
    EXPECT_NE(first.output.find("Signaturliste signiert: Listenversion 3, g\xC3\xBCltig bis "
                                "2099-12-31T23:59:59Z\n"),
              std::string::npos)
        << first.output;
    EXPECT_NE(first.output.find("Dateien gesamt: 40   ge\xC3\xA4ndert: 40\n"), std::string::npos)
        << first.output;
    expectInstalledInListOrder(first.output, files);
    std::vector<std::string> expected = listRequests(200);
    for (const Published& f : files) {
        EXPECT_EQ(readFile(target(f)), f.content) << f.name;
        expected.push_back(servedTarget(f) + " 200");
    }
    EXPECT_EQ(differences(requests, expected), std::vector<std::string>{});
    expectProtocol(requests);
    EXPECT_EQ(temporariesIn(destination.path()), std::vector<std::string>{});

    // The release is not published again, so the three list requests are answered with 304 and no
    // file request follows. The vector is overwritten with this run's requests.
    const CliRun second = installFrom(server(), 3, requests);
    EXPECT_EQ(second.exitCode, 0) << second.output;
    EXPECT_NE(second.output.find("Dateien gesamt: 40   ge\xC3\xA4ndert: 0\n"), std::string::npos)
        << second.output;
    EXPECT_EQ(second.output.find("Datei ersetzt/angelegt"), std::string::npos) << second.output;
    EXPECT_EQ(differences(requests, listRequests(304)), std::vector<std::string>{})
        << "no current file is fetched";
    expectProtocol(requests);
}

TEST_P(CliOverHttp2, AMissingFileFailsWithItsLineAndNothingOfItWhileTheOthersArrive) {
    const std::vector<Published> files = releaseOf(40);
    publish(files, ListSigning{});
    // Index 16 is teil17.pyd. This is a reference into files, so the loop below can recognise the
    // missing file by its address.
    const Published& gone = files[16];
    // Removed after publishing, so the signed list still names the file and the program asks for
    // it. The leading slash has to go: appending an absolute path would replace docroot() instead
    // of extending it.
    fs::remove(docroot() / servedTarget(gone).substr(1));

    std::vector<LoggedRequest> requests;
    const CliRun result = installFrom(server(), 43, requests);
    EXPECT_EQ(result.exitCode, 1) << result.output;
    EXPECT_NE(result.output.find("Datei konnte nicht geladen werden: " + gone.name +
                                 " (HTTP 404 Not Found, " + server().root() +
                                 servedTarget(gone).substr(1) + ")\n"),
              std::string::npos)
        << result.output;
    // The failed file still counts among the 40 changed ones; the line after it gives the failure.
    EXPECT_NE(result.output.find("Dateien gesamt: 40   ge\xC3\xA4ndert: 40\n"
                                 "1 Datei konnte nicht installiert werden.\n"),
              std::string::npos)
        << result.output;
    std::vector<std::string> expected = listRequests(200);
    for (const Published& f : files) {
        if (&f == &gone) {
            EXPECT_FALSE(fs::exists(target(f))) << f.name;
            expected.push_back(servedTarget(f) + " 404");
        } else {
            EXPECT_EQ(readFile(target(f)), f.content) << f.name;
            expected.push_back(servedTarget(f) + " 200");
        }
    }
    EXPECT_EQ(temporariesIn(destination.path()), std::vector<std::string>{});
    EXPECT_EQ(differences(requests, expected), std::vector<std::string>{});
    expectProtocol(requests);
}

TEST_P(CliOverHttp2, AListWhoseSignatureDoesNotVerifyIsRefusedAndNothingIsWritten) {
    ListSigning signing;
    signing.listVersion = "4";
    // Text added to the list once the signature exists, so the two no longer belong together
    // although both arrive with 200.
    signing.addedAfterSigning = ", \"Angefuegt\": 1";
    publish(releaseOf(40), signing);

    std::vector<LoggedRequest> requests;
    const CliRun result = installFrom(server(), 3, requests);
    EXPECT_EQ(result.exitCode, 1) << result.output;
    EXPECT_NE(result.output.find("\nDie Signatur der Signaturliste ist ung\xC3\xBCltig: die Liste "
                                 "wurde ver\xC3\xA4ndert oder nicht vom Herausgeber signiert.\n"),
              std::string::npos)
        << result.output;
    // The distance counts directories as well as files, so even an empty folder left behind would
    // fail this.
    EXPECT_EQ(std::distance(fs::recursive_directory_iterator(destination.path()),
                            fs::recursive_directory_iterator()),
              0)
        << "nothing of a refused list is written";
    EXPECT_EQ(differences(requests, listRequests(200)), std::vector<std::string>{})
        << "no file of a refused list is fetched";
    expectProtocol(requests);
}

TEST_P(CliOverHttp2, ACancelDuringEightTransfersEndsWithOneHundredThirtyAndNoPartialFile) {
    // 12 << 20 is 12 MiB a file, 192 MiB in all. As gzip cannot shrink the content, the transfers
    // last long enough to be caught under way.
    const std::vector<Published> files = releaseOf(16, 12 << 20);
    publish(files);
    // An update of an earlier install: each transfer under way streams into a temporary file
    // beside its target.
    const std::string old = "the old version";
    for (const Published& f : files) {
        writeFile(target(f), old);
    }
    const std::size_t before = loggedRequestCount(server());
    ChildProgram interruptible =
        cliProgram(TELMORAX_CLI_PATH, install(), server().root(), asShipped);
    interruptible.ownConsole = true;
    ChildProcess child(interruptible);
    const auto bound = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    std::size_t underWay = 0;
    // Temporary files stand for transfers under way; eight is the number of connections set in
    // asShipped. The short sleep keeps the chance small of missing the moment when all eight
    // exist. The loop also ends when the program does, or after two minutes.
    while (underWay < 8 && child.running() && std::chrono::steady_clock::now() < bound) {
        underWay = temporariesIn(destination.path()).size();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Checked before the signal is sent: a cancel with fewer transfers would not test the case.
    // Waiting for the program's end first gives the failure message its output.
    if (underWay < 8) {
        const CliRun ended = finished(child);
        FAIL() << "fewer than eight transfers were ever under way at once: " << ended.output;
    }
    ASSERT_TRUE(child.send(ChildSignal::interrupt));
    const CliRun stopped = finished(child);
    EXPECT_EQ(stopped.exitCode, 130) << stopped.output;
    EXPECT_NE(stopped.output.find("\nInstallation abgebrochen: "), std::string::npos)
        << stopped.output;
    EXPECT_NE(stopped.output.find(" von 16 Dateien bearbeitet.\n"), std::string::npos)
        << stopped.output;
    EXPECT_EQ(stopped.output.find("Dateien gesamt"), std::string::npos) << stopped.output;
    EXPECT_EQ(temporariesIn(destination.path()), std::vector<std::string>{});
    // A cancel may come after some files are complete, so both versions are accepted, but nothing
    // in between. At least one file must still be old, or the cancel stopped nothing.
    int replaced = 0;
    for (const Published& f : files) {
        const std::string now = readFile(target(f));
        EXPECT_TRUE(now == old || now == f.content)
            << f.name << ": neither the old nor the new file but " << now.size() << " bytes";
        replaced += now == f.content ? 1 : 0;
    }
    EXPECT_LT(replaced, 16) << "the run went on to its end";
    // How many requests a cancelled run makes is not fixed, so there is no count to wait for; the
    // log is read as it stands.
    expectProtocol(loggedRequests(server(), before, "/software/allplan/signaturen.json.gz"));
}

TEST_P(CliOverHttp2, AFreshInstallOfFortyFilesUsesOneConnection) {
    const std::vector<Published> files = releaseOf(40);
    publish(files);
    std::vector<LoggedRequest> requests;
    const CliRun result = installFrom(server(), 43, requests);
    EXPECT_EQ(result.exitCode, 0) << result.output;
    for (const Published& f : files) {
        EXPECT_EQ(readFile(target(f)), f.content) << f.name;
    }
    // The exact number comes first, since a count of connections says little if requests are
    // missing from the log or were repeated.
    ASSERT_EQ(requests.size(), 43u);
    expectProtocol(requests);
    if (http2Built()) {
        EXPECT_EQ(connectionCount(requests), 1u) << "every request a stream of one connection";
    } else {
        // One connection for the probe and up to eight for the pool. This is an upper bound, as a
        // connection may serve several requests.
        EXPECT_LE(connectionCount(requests), 9u) << "the probe's and the pool's connections";
    }
}

INSTANTIATE_TEST_SUITE_P(WebServers, CliOverHttp2,
                         ::testing::Values("nginx", "apache-deflate", "lighttpd"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             // GoogleTest allows only letters, digits and underscores in these
                             // names, so "apache-deflate" becomes apache_deflate.
                             std::string name = info.param;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

TEST_F(CliRunsOverHttp2, AServerThatEndsItsConnectionsMidRunGetsEveryFileAskedAtMostTwice) {
    const WebServer& goaway = httpsFixture().goawayServer;
    const std::vector<Published> files = releaseOf(60);
    publish(files);

    std::vector<LoggedRequest> requests;
    // 60 files and the three list requests make 63. Repeated requests can raise the number, so it
    // is the least to wait for and not an exact count.
    const CliRun result = installFrom(goaway, 63, requests);
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_NE(result.output.find("Dateien gesamt: 60   ge\xC3\xA4ndert: 60\n"), std::string::npos)
        << result.output;
    expectInstalledInListOrder(result.output, files);
    // Asked counts each logged request whatever its status, answered only those with 200. A target
    // that was never logged reads as 0 in both maps, which then fails the check for at least one
    // answer. A file asked for twice passes, as its first request may have been cut off with the
    // connection.
    std::map<std::string, int> asked;
    std::map<std::string, int> answered;
    for (const LoggedRequest& request : requests) {
        ++asked[request.target];
        answered[request.target] += request.status == 200 ? 1 : 0;
    }
    for (const Published& f : files) {
        EXPECT_EQ(readFile(target(f)), f.content) << f.name;
        EXPECT_LE(asked[servedTarget(f)], 2) << f.name;
        EXPECT_GE(answered[servedTarget(f)], 1) << f.name;
    }
    // 63 requests at 15 a connection.
    EXPECT_GE(connectionCount(requests), 5u) << "the server ended its connections";
    expectProtocol(requests);
}

} // namespace
} // namespace telmorax::testing
