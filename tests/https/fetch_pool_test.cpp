// The update run with its downloads side by side and its local digests on several threads writes
// the same lines, in the same order, with the same report and files, as the run one file at a
// time, against a server that allows as many connections as the pool opens, against one that
// allows one at a time, and against a server and a proxy that accept the connections beyond
// their limit and never answer them.

#include "capturing_log.h"
#include "core/errors.h"
#include "downloader/http_client.h"
#include "downloader/tls/tls.h"
#include "files.h"
#include "https_fixture.h"
#include "published_release.h"
#include "veri/list_loading.h"
#include "veri/update_run.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

namespace telmorax::veri {
namespace {

using telmorax::testing::httpsFixture;
using telmorax::testing::publish;
using telmorax::testing::Published;
using telmorax::testing::readFile;
namespace fs = std::filesystem;

struct PooledRun {
    std::string error;
    RunReport report;
    std::vector<std::string> lines;
};

// The fixture's nginx, which allows many connections.
std::string nginxRoot() {
    return "https://localhost:" + std::to_string(httpsFixture().goodPort) + "/";
}

// The scripted server's root that serves the same files to one connection at a time.
std::string singleConnectionRoot() {
    return "https://localhost:" + std::to_string(httpsFixture().scriptedTlsPort) + "/single/";
}

// Returns the scripted server's answer to target, one of its counters.
std::string scriptedCounter(const std::string& target) {
    downloader::TlsContext tls(telmorax::testing::fixtureCaSearch());
    downloader::HttpClient client(tls);
    return client.get("https://localhost:" + std::to_string(httpsFixture().scriptedTlsPort) +
                      target);
}

// How many connections the scripted server has closed unanswered because another held /single/.
int singleConnectionRefusals() {
    return std::stoi(scriptedCounter("/single-refused"));
}

// The scripted server's paced answers so far: {begun, sent whole}.
std::pair<int, int> pacedCounts() {
    const std::string counts = scriptedCounter("/paced-counts");
    const std::size_t space = counts.find(' ');
    return {std::stoi(counts.substr(0, space)), std::stoi(counts.substr(space + 1))};
}

// Runs the update of destination from root with parallelism; stopAt (0: never) sets the stop
// flag when that entry starts, or, with stopLater, a thread of its own a while after it started.
PooledRun runWith(const fs::path& destination, settings::RunParallelism parallelism,
                  std::int64_t stopAt, const std::string& root = nginxRoot(),
                  bool stopLater = false) {
    telmorax::testing::FixtureRun fixture(root);
    fixture.context.useParallelism(parallelism);
    init(fixture.context, "signaturen.json");
    fixture.log.lines.clear();
    std::atomic<bool> stop{false};
    RunControl control;
    control.stop = &stop;
    std::thread cancel;
    control.entryStarting = [&](std::int64_t number, std::int64_t) {
        if (number == stopAt && stopLater) {
            // As the window's Cancel: from another thread, with transfers under way.
            cancel = std::thread([&stop] {
                std::this_thread::sleep_for(std::chrono::milliseconds(800));
                stop.store(true);
            });
        } else if (number == stopAt) {
            stop.store(true);
        }
    };
    PooledRun result;
    try {
        check(fixture.context, telmorax::testing::corePath(destination), "de", 2025, false, true,
              result.report, control);
    } catch (const ValueError& error) {
        result.error = error.message();
    }
    if (cancel.joinable()) {
        cancel.join();
    }
    result.lines = fixture.log.lines;
    return result;
}

// Returns every regular file below root with its bytes, by path below root.
std::map<std::string, std::string> treeOf(const fs::path& root) {
    std::map<std::string, std::string> files;
    for (const auto& item : fs::recursive_directory_iterator(root)) {
        if (item.is_regular_file()) {
            files[fs::relative(item.path(), root).generic_string()] = readFile(item.path());
        }
    }
    return files;
}

struct PoolCase {
    const char* name;
    int files;
    std::function<Published(int)> file;            // the i-th file as published
    std::function<void(const fs::path&, int)> local; // the i-th file before the run
    std::int64_t stopAt;
};

std::string nameOf(int i) {
    return "f" + std::to_string(i) + ".pyd";
}

const PoolCase poolCases[] = {
    {"FreshInstall", 40,
     [](int i) { return Published{nameOf(i), "Ort" + std::to_string(i % 3), i % 2 ? "Sub" : "", "de",
                                  "2025/de", 2025, "content " + std::to_string(i), "", true}; },
     [](const fs::path&, int) {}, 0},
    {"PartlyCurrentTree", 40,
     [](int i) { return Published{nameOf(i), "Ort", "", "de", "2025/de", 2025,
                                  "new " + std::to_string(i), "", true}; },
     [](const fs::path& root, int i) {
         if (i % 3 == 0) {
             telmorax::testing::writeFile(root / "Ort" / nameOf(i), "new " + std::to_string(i));
         } else if (i % 3 == 1) {
             telmorax::testing::writeFile(root / "Ort" / nameOf(i), "old");
         }
     },
     0},
    {"WrongSignaturesAndRefusedEntries", 30,
     [](int i) { return Published{nameOf(i), "Ort", "", "de", "2025/de", 2025,
                                  "bytes " + std::to_string(i),
                                  i % 7 == 3 ? "other bytes" : "", i % 5 != 4}; },
     [](const fs::path& root, int i) {
         if (i % 4 == 0) {
             telmorax::testing::writeFile(root / "Ort" / nameOf(i), "old");
         }
     },
     0},
    {"CancelledRun", 30,
     [](int i) { return Published{nameOf(i), "Ort", "", "de", "2025/de", 2025,
                                  "bytes " + std::to_string(i), "", true}; },
     [](const fs::path& root, int i) {
         if (i % 2 == 0) {
             telmorax::testing::writeFile(root / "Ort" / nameOf(i), "bytes " + std::to_string(i));
         }
     },
     18}, // a missing file: the stop ends its download
};

// Expects of a run side by side the lines, failure, report and tree of the run one file at a
// time.
void expectSameRun(const PooledRun& sideBySide, const fs::path& sideBySideRoot,
                   const PooledRun& reference, const fs::path& referenceRoot) {
    ASSERT_FALSE(reference.lines.empty());
    EXPECT_EQ(sideBySide.lines, reference.lines);
    EXPECT_EQ(sideBySide.error, reference.error);
    EXPECT_EQ(sideBySide.report.total, reference.report.total);
    EXPECT_EQ(sideBySide.report.changed, reference.report.changed);
    EXPECT_EQ(sideBySide.report.cancelled, reference.report.cancelled);
    ASSERT_EQ(sideBySide.report.entries.size(), reference.report.entries.size());
    for (std::size_t i = 0; i < reference.report.entries.size(); ++i) {
        EXPECT_EQ(sideBySide.report.entries[i].outcome, reference.report.entries[i].outcome) << i;
    }
    EXPECT_EQ(treeOf(sideBySideRoot), treeOf(referenceRoot))
        << "the same files, and no temporary file left";
}

class FetchPoolRun : public ::testing::TestWithParam<PoolCase> {};

TEST_P(FetchPoolRun, WritesTheLinesOfTheRunOneFileAtATime) {
    const PoolCase& scenario = GetParam();
    std::vector<Published> files;
    for (int i = 0; i < scenario.files; ++i) {
        files.push_back(scenario.file(i));
    }
    publish(files);
    telmorax::testing::TemporaryDirectory one, pooled;
    for (int i = 0; i < scenario.files; ++i) {
        scenario.local(one.path(), i);
        scenario.local(pooled.path(), i);
    }
    const PooledRun reference = runWith(one.path(), {1, 1}, scenario.stopAt);
    const PooledRun sideBySide = runWith(pooled.path(), {8, 4}, scenario.stopAt);
    expectSameRun(sideBySide, pooled.path(), reference, one.path());
    if (scenario.stopAt > 0) {
        EXPECT_TRUE(sideBySide.report.cancelled);
        EXPECT_EQ(sideBySide.lines.back(), cancelledLine(scenario.stopAt - 1, scenario.files));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, FetchPoolRun, ::testing::ValuesIn(poolCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FetchPoolOneConnectionServer, EightConnectionsInstallAllWithTheLinesOfTheRunOneFileAtATime) {
    constexpr int count = 24;
    std::vector<Published> files;
    for (int i = 0; i < count; ++i) {
        files.push_back(Published{nameOf(i), "Ort" + std::to_string(i % 2), "", "de", "2025/de",
                                  2025, "single " + std::to_string(i), "", true});
    }
    publish(files);
    telmorax::testing::TemporaryDirectory one, pooled;
    const PooledRun reference = runWith(one.path(), {1, 1}, 0, singleConnectionRoot());
    const int refusedBefore = singleConnectionRefusals();
    const PooledRun sideBySide = runWith(pooled.path(), {8, 4}, 0, singleConnectionRoot());
    EXPECT_GT(singleConnectionRefusals(), refusedBefore)
        << "the server closed the pool's further connections";
    EXPECT_EQ(sideBySide.error, "");
    EXPECT_EQ(sideBySide.report.total, count);
    EXPECT_TRUE(sideBySide.report.ranToTheEnd);
    EXPECT_EQ(sideBySide.report.failures(), 0);
    EXPECT_EQ(sideBySide.report.changed, count) << "every file installed";
    EXPECT_EQ(treeOf(pooled.path()).size(), static_cast<std::size_t>(count));
    expectSameRun(sideBySide, pooled.path(), reference, one.path());
}

TEST(FetchPoolStop, ACancelFromAnotherThreadEndsTheTransfersInFlightAndLeavesNothing) {
    // Every file comes in pieces over three seconds; the stop comes while eight are under way.
    constexpr int count = 12;
    std::vector<Published> files;
    for (int i = 0; i < count; ++i) {
        files.push_back(Published{nameOf(i), "Ort", "", "de", "2025/de", 2025,
                                  std::string(200000, static_cast<char>('a' + i)), "", true});
    }
    publish(files);
    telmorax::testing::TemporaryDirectory pooled;
    telmorax::testing::writeFile(pooled.path() / "Ort" / nameOf(0), "the old version");
    const std::string paced =
        "https://localhost:" + std::to_string(httpsFixture().scriptedTlsPort) + "/paced/";
    const auto before = pacedCounts();
    const PooledRun run = runWith(pooled.path(), {8, 4}, 1, paced, true);
    const auto after = pacedCounts();
    EXPECT_GE(after.first - before.first, 2) << "several transfers were under way";
    EXPECT_EQ(after.second, before.second) << "the run waited for a transfer to end";
    EXPECT_TRUE(run.report.cancelled);
    EXPECT_EQ(run.error, cancelledLine(0, count));
    EXPECT_EQ(run.lines.back(), cancelledLine(0, count));
    EXPECT_EQ(treeOf(pooled.path()),
              (std::map<std::string, std::string>{{"Ort/" + nameOf(0), "the old version"}}))
        << "nothing written, and no temporary file left";
}

// Returns the three counts of a scripted answer "A B C".
std::vector<int> countsOf(const std::string& target) {
    std::istringstream text(scriptedCounter(target));
    std::vector<int> counts(3, -1);
    text >> counts[0] >> counts[1] >> counts[2];
    return counts;
}

// The connections that hold a run: a server that serves two connections at once and never
// answers the further ones it accepts (their TLS handshake waits), and a proxy that opens one
// tunnel per user name and never answers the further CONNECTs.
struct UnansweredCase {
    const char* name;
    std::function<std::string()> root;
    bool throughProxy;
    const char* counts; // the scripted server's counts: {answered, held, held and closed}
    bool http2Server;   // the server offers HTTP/2: the pool's streams share one connection
};

// Returns a proxy URL of the one-tunnel proxy with a user name no run has used yet.
std::string freshOneTunnelProxy() {
    static std::mt19937_64 random(std::random_device{}());
    return "http://run" + std::to_string(random()) + "@127.0.0.1:" +
           std::to_string(httpsFixture().oneTunnelProxyPort);
}

// Runs the update of destination as runWith does, with the shipped programs' time-outs (30 s to
// connect, 60 s without a byte), through proxy when not empty (the list is loaded directly); a
// run that has not ended after 30 s is stopped, so that the test cannot hang.
PooledRun runBounded(const fs::path& destination, settings::RunParallelism parallelism,
                     const std::string& root, const std::string& proxy) {
    telmorax::testing::FixtureRun fixture(root);
    fixture.context.useParallelism(parallelism);
    fixture.context.fetch().useTimeouts({30, 60});
    init(fixture.context, "signaturen.json");
    if (!proxy.empty()) {
        fixture.context.fetch().useProxies({proxy, "", ""});
    }
    fixture.log.lines.clear();
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    std::thread bound([&] {
        std::unique_lock<std::mutex> lock(mutex);
        if (!ended.wait_for(lock, std::chrono::seconds(30), [&] { return done; })) {
            stop.store(true);
        }
    });
    RunControl control;
    control.stop = &stop;
    PooledRun result;
    try {
        check(fixture.context, telmorax::testing::corePath(destination), "de", 2025, false, true,
              result.report, control);
    } catch (const ValueError& error) {
        result.error = error.message();
    }
    {
        const std::lock_guard<std::mutex> guard(mutex);
        done = true;
    }
    ended.notify_all();
    bound.join();
    result.lines = fixture.log.lines;
    return result;
}

const UnansweredCase unansweredCases[] = {
    {"ServerHoldsConnectionsBeyondTwo",
     [] { return "https://localhost:" + std::to_string(httpsFixture().limitedTlsPort) + "/"; },
     false, "/limited-counts", false},
    {"ProxyAnswersOnlyTheFirstConnect", nginxRoot, true, "/one-tunnel-counts", true},
};

class FetchPoolUnanswered : public ::testing::TestWithParam<UnansweredCase> {};

TEST_P(FetchPoolUnanswered, EightConnectionsGoOnWithTheOneThatAnswersAndInstallAll) {
    const UnansweredCase& scenario = GetParam();
    constexpr int count = 40;
    std::vector<Published> files;
    for (int i = 0; i < count; ++i) {
        files.push_back(Published{nameOf(i), "Ort" + std::to_string(i % 3), "", "de", "2025/de",
                                  2025, "held " + std::to_string(i), "", true});
    }
    publish(files);
    telmorax::testing::TemporaryDirectory one, pooled;
    const std::string root = scenario.root();
    const PooledRun reference = runBounded(one.path(), {1, 1}, root,
                                           scenario.throughProxy ? freshOneTunnelProxy() : "");
    const std::vector<int> before = countsOf(scenario.counts);
    const PooledRun sideBySide = runBounded(pooled.path(), {8, 4}, root,
                                            scenario.throughProxy ? freshOneTunnelProxy() : "");
    const std::vector<int> after = countsOf(scenario.counts);
    if (scenario.http2Server && !downloader::alpnOffer().empty()) {
        EXPECT_EQ(after[1] - before[1], 0)
            << "over HTTP/2 the pool's streams go over the tunnel of the list: no further CONNECT";
    } else {
        EXPECT_GE(after[1] - before[1], 1) << "connections of the pool went unanswered";
        EXPECT_LE(after[1] - before[1], 7) << "a lane given up is not tried again";
    }
    EXPECT_EQ(sideBySide.error, "");
    EXPECT_FALSE(sideBySide.report.cancelled) << "the run ended within 30 s";
    EXPECT_TRUE(sideBySide.report.ranToTheEnd);
    EXPECT_EQ(sideBySide.report.failures(), 0);
    EXPECT_EQ(sideBySide.report.changed, count) << "every file installed";
    EXPECT_EQ(treeOf(pooled.path()).size(), static_cast<std::size_t>(count));
    expectSameRun(sideBySide, pooled.path(), reference, one.path());
}

INSTANTIATE_TEST_SUITE_P(Cases, FetchPoolUnanswered, ::testing::ValuesIn(unansweredCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace telmorax::veri
