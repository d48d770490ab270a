// The update run toward a server that drops or closes its connections: the tries of a dropped
// connection are spaced by a growing pause and every file is asked and installed, the fetch pool
// opens fewer connections at once when the server closes them, and a stop ends a pause at once;
// each seen in the scripted server's own record of the requests and connections.

#include "capturing_log.h"
#include "core/errors.h"
#include "downloader/http_client.h"
#include "downloader/tls/tls.h"
#include "files.h"
#include "https_fixture.h"
#include "published_release.h"
#include "veri/list_loading.h"
#include "veri/update_run.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <thread>

namespace telmorax::veri {
namespace {

using telmorax::testing::httpsFixture;
using telmorax::testing::Published;
namespace fs = std::filesystem;

std::string scriptedRoot() {
    return "https://localhost:" + std::to_string(httpsFixture().scriptedTlsPort);
}

// Returns a name that no other run has used on the scripted server.
std::string freshName() {
    static std::mt19937_64 random(std::random_device{}());
    return "run" + std::to_string(random());
}

// Returns the scripted server's answer to target.
std::string scripted(const std::string& target) {
    downloader::TlsContext tls(telmorax::testing::fixtureCaSearch());
    downloader::HttpClient client(tls);
    return client.get(scriptedRoot() + target);
}

// One file request of /dropping/NAME/ as the server recorded it.
struct Request {
    double at; // seconds of the server's monotonic clock
    bool dropped;
    std::string path;
};

std::vector<Request> droppingRecord(const std::string& name) {
    std::istringstream text(scripted("/dropping-record/" + name));
    std::vector<Request> requests;
    Request request;
    int dropped = 0;
    while (text >> request.at >> dropped >> request.path) {
        request.dropped = dropped != 0;
        requests.push_back(request);
    }
    return requests;
}

std::vector<int> closingOpenRecord(const std::string& name) {
    std::istringstream text(scripted("/closing-open-record/" + name));
    std::vector<int> counts;
    int count = 0;
    while (text >> count) {
        counts.push_back(count);
    }
    return counts;
}

std::vector<Published> releaseOf(int count, const std::string& prefix) {
    std::vector<Published> files;
    for (int i = 0; i < count; ++i) {
        files.push_back(Published{"f" + std::to_string(i) + ".pyd", "Ort" + std::to_string(i % 2),
                                  "", "de", "2025/de", 2025, prefix + std::to_string(i), "", true});
    }
    return files;
}

struct BoundedRun {
    std::string error;
    RunReport report;
    std::vector<std::string> lines;
    std::chrono::steady_clock::time_point ended;
};

// Runs the update of destination from root with parallelism; the stop flag is set by whenToStop
// (called on a thread of its own with the flag, when given) or, so that the test cannot hang,
// 60 s after the start.
BoundedRun runBounded(const fs::path& destination, settings::RunParallelism parallelism,
                      const std::string& root,
                      const std::function<void(std::atomic<bool>&)>& whenToStop = {}) {
    telmorax::testing::FixtureRun fixture(root);
    fixture.context.useParallelism(parallelism);
    init(fixture.context, "signaturen.json");
    fixture.log.lines.clear();
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    std::thread bound([&] {
        std::unique_lock<std::mutex> lock(mutex);
        if (!changed.wait_for(lock, std::chrono::seconds(60), [&] { return done; })) {
            stop.store(true);
        }
    });
    std::thread stopper;
    if (whenToStop) {
        stopper = std::thread([&] { whenToStop(stop); });
    }
    RunControl control;
    control.stop = &stop;
    BoundedRun result;
    try {
        check(fixture.context, telmorax::testing::corePath(destination), "de", 2025, false, true,
              result.report, control);
    } catch (const ValueError& error) {
        result.error = error.message();
    }
    result.ended = std::chrono::steady_clock::now();
    {
        const std::lock_guard<std::mutex> guard(mutex);
        done = true;
    }
    changed.notify_all();
    bound.join();
    if (stopper.joinable()) {
        stopper.join();
    }
    result.lines = fixture.log.lines;
    return result;
}

struct DroppingCase {
    const char* name;
    settings::RunParallelism parallelism;
    int dropped; // the first file requests that the server closes unanswered
};

const DroppingCase droppingCases[] = {
    // One connection: the first file is dropped twice and comes at its third try.
    {"OneConnection", {1, 1}, 2},
    // Eight connections: every first try and two more are dropped.
    {"EightConnections", {8, 4}, 10},
};

class DroppedConnections : public ::testing::TestWithParam<DroppingCase> {};

TEST_P(DroppedConnections, AreTriedAgainAfterAPauseAndEveryFileIsAskedAndInstalled) {
    const DroppingCase& scenario = GetParam();
    constexpr int count = 16;
    telmorax::testing::publish(releaseOf(count, "dropped "));
    telmorax::testing::TemporaryDirectory destination;
    const std::string name = freshName();
    const BoundedRun run = runBounded(destination.path(), scenario.parallelism,
                                      scriptedRoot() + "/dropping/" + name + "/" +
                                          std::to_string(scenario.dropped) + "/");
    EXPECT_EQ(run.error, "");
    EXPECT_FALSE(run.report.cancelled) << "the run ended within 60 s";
    EXPECT_TRUE(run.report.ranToTheEnd);
    EXPECT_EQ(run.report.failures(), 0);
    EXPECT_EQ(run.report.changed, count) << "every file installed";

    const std::vector<Request> requests = droppingRecord(name);
    ASSERT_FALSE(requests.empty());
    std::set<std::string> answered;
    const Request* firstAnswer = nullptr;
    int dropped = 0;
    for (const Request& request : requests) {
        if (request.dropped) {
            ++dropped;
        } else {
            answered.insert(request.path);
            if (firstAnswer == nullptr) {
                firstAnswer = &request;
            }
        }
    }
    EXPECT_EQ(dropped, scenario.dropped);
    EXPECT_EQ(answered.size(), static_cast<std::size_t>(count)) << "every file asked";
    ASSERT_NE(firstAnswer, nullptr);
    EXPECT_TRUE(requests.front().dropped);
    EXPECT_GE(firstAnswer->at - requests.front().at, 0.25)
        << "no file was asked again sooner than the shortest pause after the first drop";
    // The tries of one file over the same lane come a pause apart: at least the shortest pause
    // between two tries of a file at one connection.
    if (scenario.parallelism.fetchConnections == 1) {
        std::map<std::string, std::vector<double>> tries;
        for (const Request& request : requests) {
            tries[request.path].push_back(request.at);
        }
        for (const auto& [path, times] : tries) {
            for (std::size_t i = 1; i < times.size(); ++i) {
                EXPECT_GE(times[i] - times[i - 1], 0.25) << path << " try " << i + 1;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, DroppedConnections, ::testing::ValuesIn(droppingCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ServerClosingConnections, ThePoolOpensFewerAtOnceAndInstallsAll) {
    // Every connection is closed after its answer without a word: a kept connection that the
    // server closed, at every lane's next request.
    constexpr int count = 40;
    telmorax::testing::publish(releaseOf(count, "closing "));
    telmorax::testing::TemporaryDirectory destination;
    const std::string name = freshName();
    const BoundedRun run =
        runBounded(destination.path(), {8, 4}, scriptedRoot() + "/closing-open/" + name + "/");
    EXPECT_EQ(run.error, "");
    EXPECT_FALSE(run.report.cancelled) << "the run ended within 60 s";
    EXPECT_TRUE(run.report.ranToTheEnd);
    EXPECT_EQ(run.report.failures(), 0);
    EXPECT_EQ(run.report.changed, count) << "every file installed";

    const std::vector<int> open = closingOpenRecord(name);
    ASSERT_GE(open.size(), static_cast<std::size_t>(count)) << "a connection per file at least";
    EXPECT_GE(*std::max_element(open.begin(), open.end()), 3)
        << "the pool began with several connections at once";
    // The last half of the connections: the pool has shrunk to one lane, whose connection the
    // server may not have seen closed yet when the next one comes.
    for (std::size_t i = open.size() / 2; i < open.size(); ++i) {
        EXPECT_LE(open[i], 2) << "connection " << i + 1 << " of " << open.size();
    }
}

TEST(DroppedConnectionsStop, AStopEndsThePauseBeforeTheNextTryAtOnce) {
    // Every file request is dropped. The pause after the second try of the first file lasts at
    // least 500 ms; the stop comes 150 ms into it.
    telmorax::testing::publish(releaseOf(4, "stopped "));
    telmorax::testing::TemporaryDirectory destination;
    telmorax::testing::writeFile(destination.path() / "Ort0" / "f0.pyd", "the old version");
    const std::string name = freshName();
    std::chrono::steady_clock::time_point stoppedAt;
    const BoundedRun run = runBounded(
        destination.path(), {1, 1}, scriptedRoot() + "/dropping/" + name + "/1000/",
        [&](std::atomic<bool>& stop) {
            const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (droppingRecord(name).size() < 2 && std::chrono::steady_clock::now() < bound) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            stoppedAt = std::chrono::steady_clock::now();
            stop.store(true);
        });
    EXPECT_TRUE(run.report.cancelled) << "the stop came in the pause, before a third try";
    EXPECT_EQ(run.lines.back(), cancelledLine(0, 4));
    EXPECT_EQ(droppingRecord(name).size(), 2u) << "no try after the stop";
    EXPECT_LT(run.ended - stoppedAt, std::chrono::milliseconds(250))
        << "the stop, not the rest of the pause (at least 350 ms), ended the wait";
    EXPECT_EQ(telmorax::testing::readFile(destination.path() / "Ort0" / "f0.pyd"),
              "the old version");
}

} // namespace
} // namespace telmorax::veri
