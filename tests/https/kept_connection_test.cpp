// One kept connection for a load and its update run, as the scripted server counts connections:
// the same release served with keep-alive, closed after every answer without a word, and with
// "Connection: close" on every answer.

#include "capturing_log.h"
#include "core/errors.h"
#include "downloader/http_client.h"
#include "files.h"
#include "https_fixture.h"
#include "lists/signature_list.h"
#include "published_release.h"
#include "veri/list_loading.h"
#include "veri/update_run.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace telmorax::downloader {
namespace {

using telmorax::testing::httpsFixture;
using telmorax::testing::scriptedUrl;
namespace fs = std::filesystem;

constexpr int files = 5;

// The connections that the scripted server has accepted so far, asked over one kept plain
// connection of the test's own (which adds one the first time only).
class ConnectionCount {
public:
    int now() { return std::stoi(client_.get(scriptedUrl("/connections"))); }

private:
    TlsContext tls_{telmorax::testing::fixtureCaSearch()};
    HttpClient client_{tls_};
};

struct RunOutcome {
    bool ok = false;
    std::string error;
    int connections = -1;
};

// Loads the list and installs its files from the scripted server's root with a context of its
// own; counts the connections that this took.
RunOutcome installFrom(const std::string& root, const fs::path& destination) {
    RunOutcome outcome;
    ConnectionCount count;
    const int before = count.now();
    {
        telmorax::testing::FixtureRun run(
            "https://localhost:" + std::to_string(httpsFixture().scriptedTlsPort) + root);
        try {
            veri::init(run.context, "signaturen.json");
            veri::check(run.context, telmorax::testing::corePath(destination), "de", 2025, false,
                        true);
            outcome.ok = true;
        } catch (const Error& error) {
            outcome.error = error.message();
        }
    }
    outcome.connections = count.now() - before;
    return outcome;
}

class KeptConnection : public ::testing::Test {
protected:
    void SetUp() override {
        for (int i = 0; i < files; ++i) {
            release.push_back({"f" + std::to_string(i) + ".pyd", "", "", "de", "2025/de", 2025,
                               "content " + std::to_string(i), ""});
        }
        telmorax::testing::publish(release);
    }
    void expectInstalled() const {
        for (int i = 0; i < files; ++i) {
            EXPECT_EQ(telmorax::testing::readFile(destination.path() /
                                                  ("f" + std::to_string(i) + ".pyd")),
                      "content " + std::to_string(i));
        }
    }
    std::vector<telmorax::testing::Published> release;
    telmorax::testing::TemporaryDirectory destination;
};

// The logo, the list, the question for its signature (404) and the files.
constexpr int fetches = 3 + files;

TEST_F(KeptConnection, ALoadAndItsRunShareOneConnectionWhileTheServerKeepsItOpen) {
    const RunOutcome kept = installFrom("/files/", destination.path());
    ASSERT_TRUE(kept.ok) << kept.error;
    EXPECT_EQ(kept.connections, 1) << "one connection for " << fetches << " fetches";
    expectInstalled();
}

TEST_F(KeptConnection, AConnectionTheServerClosedBetweenTwoFetchesIsReplacedForTheRequest) {
    const RunOutcome closing = installFrom("/closing/", destination.path());
    ASSERT_TRUE(closing.ok) << closing.error;
    EXPECT_EQ(closing.connections, fetches) << "a new one after each close, no request lost";
    expectInstalled();
}

TEST_F(KeptConnection, AnAnswerThatSaysConnectionCloseEndsIt) {
    const RunOutcome closed = installFrom("/close-header/", destination.path());
    ASSERT_TRUE(closed.ok) << closed.error;
    EXPECT_EQ(closed.connections, fetches);
    expectInstalled();
}

TEST_F(KeptConnection, AnAnswerThatNobodyAskedForIsNotTakenForTheListsSignature) {
    // The list's answer comes with a 404 behind it: read as the answer to the question for the
    // list's signature, it would make a signed list an unsigned one.
    telmorax::testing::publish(release, telmorax::testing::ListSigning{});
    telmorax::testing::FixtureRun run(
        "https://localhost:" + std::to_string(httpsFixture().scriptedTlsPort) + "/stray/",
        /*requireSignedList=*/true);
    try {
        veri::init(run.context, "signaturen.json");
        veri::check(run.context, telmorax::testing::corePath(destination.path()), "de", 2025,
                    false, true);
    } catch (const Error& error) {
        std::string lines;
        for (const std::string& line : run.log.lines) {
            lines += line + "\n";
        }
        ADD_FAILURE() << error.message() << "\n" << lines;
    }
    expectInstalled();
}

TEST(KeptConnectionRetry, ARequestWhoseAnswerHadBegunIsNeverRepeated) {
    ConnectionCount count;
    TlsContext tls(telmorax::testing::fixtureCaSearch());
    HttpClient client(tls);
    EXPECT_EQ(client.get(scriptedUrl("/redirect/0")), "arrived"); // a kept connection
    const int before = count.now();
    EXPECT_THROW(client.get(scriptedUrl("/cut-head")), ProtocolError);
    EXPECT_EQ(count.now(), before) << "the cut answer is an error, not a reason to retry";
}

} // namespace
} // namespace telmorax::downloader
