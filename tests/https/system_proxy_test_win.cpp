// The look-up of the user's proxy settings (WinHTTP, the Wine registry's DefaultConnectionSettings)
// with an auto-config script that gives no answer: a script that loops for ever, a server that
// accepts the script's fetch and never answers (the fixture's mute port), and one that sends the
// script a byte a second (the scripted server's /dripping-pac). telmorax-cli's run, in this
// process, ends within the look-up's bound and goes direct with one line, and a stop while the
// look-up waits ends the run at once with the cancel line. The looping script's thread lasts as
// long as the process and holds up every later look-up under Wine, so these cases run in a
// process of their own (scripts/wine-tests.sh).

#include "cli/cli.h"
#include "downloader/proxy/system_proxy.h"
#include "files.h"
#include "https_fixture.h"
#include "platform/wide_text_win.h"
#include "published_release.h"
#include "scoped_environment.h"
#include "user_proxy_settings_win.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <gtest/gtest.h>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>
#include <windows.h>

namespace telmorax::app {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using telmorax::testing::httpsFixture;
using telmorax::testing::ScopedEnvironmentVariable;
using telmorax::testing::ScopedUserProxySettings;

// Returns the exit code of run, run on a thread of its own; a run that has not ended after
// limit ends the test program (it could not be ended otherwise), without its summary.
template <typename Run> int boundedRun(Run run, std::chrono::seconds limit) {
    std::packaged_task<int()> task(std::move(run));
    std::future<int> result = task.get_future();
    std::thread thread(std::move(task));
    if (result.wait_for(limit) != std::future_status::ready) {
        ADD_FAILURE() << "the run did not end within " << limit.count() << " s";
        std::fflush(stdout);
        std::_Exit(1);
    }
    thread.join();
    return result.get();
}

// A script that gives no answer, at a URL of its own per test (tag), so that what the process
// keeps of one test's script never reaches another.
struct Script {
    std::string name;
    std::string url;
};

std::vector<Script> unansweredScripts(const std::string& tag) {
    const auto& fixture = httpsFixture();
    telmorax::testing::writeFile(telmorax::testing::docroot() / "looping.pac",
                                 "function FindProxyForURL(u,h){while(true){}}\n");
    return {
        {"a script that loops for ever",
         "http://127.0.0.1:" + std::to_string(fixture.plainPort) + "/looping.pac?" + tag},
        {"a server that accepts and never answers",
         "http://127.0.0.1:" + std::to_string(fixture.mutePort) + "/never.pac?" + tag},
        {"a server that sends the script a byte a second",
         telmorax::testing::scriptedUrl("/dripping-pac?" + tag)},
    };
}

std::string unansweredLine(const std::string& script) {
    return "Proxy-Suche: das Skript " + script +
           " hat nicht innerhalb von 3 s geantwortet, verbunden wird direkt.";
}

std::string linesOf(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        text += line + "\n";
    }
    return text;
}

class UnansweredProxyScript : public ::testing::Test {
protected:
    void SetUp() override {
        telmorax::testing::publish({{"a.pyd", "Skripte", "", "de", "2025/de", 2025, "german", ""}});
    }

    // The install of the release into dir by telmorax-cli, in this process.
    static std::vector<std::string> arguments(const telmorax::testing::TemporaryDirectory& dir) {
        return {"install", "--version", "2025.0", "--language", "de",
                "--dir",   dir.corePath() + "\\ziel"};
    }

    static std::string root() {
        return "https://localhost:" + std::to_string(httpsFixture().goodPort) + "/";
    }

    // Nothing of the environment comes before the user's settings.
    ScopedEnvironmentVariable lowerProxy{"https_proxy", std::nullopt};
    ScopedEnvironmentVariable upperProxy{"HTTPS_PROXY", std::nullopt};
    ScopedEnvironmentVariable lowerAll{"all_proxy", std::nullopt};
    ScopedEnvironmentVariable upperAll{"ALL_PROXY", std::nullopt};
};

TEST_F(UnansweredProxyScript, TheRunEndsTheWaitWithinTheBoundGoesDirectAndDoesNotWaitAgain) {
    for (const Script& script : unansweredScripts("bound")) {
        SCOPED_TRACE(script.name);
        const ScopedUserProxySettings settings(1 | 4, "", script.url);
        const telmorax::testing::TemporaryDirectory dir;
        telmorax::testing::FixtureRun run(root());
        const Clock::time_point start = Clock::now();
        const int exitCode = boundedRun([&] { return cli::runCli(arguments(dir), run.context); },
                                        std::chrono::seconds(120));
        const Clock::duration elapsed = Clock::now() - start;
        const std::string lines = linesOf(run.log.lines);
        EXPECT_EQ(exitCode, 0) << lines;
        EXPECT_EQ(std::count(run.log.lines.begin(), run.log.lines.end(),
                             unansweredLine(script.url)),
                  1)
            << lines;
        EXPECT_EQ(telmorax::testing::readFile(dir.path() / "ziel" / "Skripte" / "a.pyd"),
                  "german")
            << "installed over the direct connection";
        EXPECT_LT(elapsed, downloader::autoProxyBound + std::chrono::seconds(10))
            << "the look-up's wait is bounded";

        // A later run of the process does not wait for that script again.
        telmorax::testing::FixtureRun again(root());
        const Clock::time_point later = Clock::now();
        EXPECT_EQ(boundedRun([&] { return cli::runCli(arguments(dir), again.context); },
                             std::chrono::seconds(120)),
                  0)
            << linesOf(again.log.lines);
        EXPECT_LT(Clock::now() - later, downloader::autoProxyBound)
            << "the later run waited for the script once more";
        EXPECT_EQ(std::count(again.log.lines.begin(), again.log.lines.end(),
                             unansweredLine(script.url)),
                  1)
            << linesOf(again.log.lines);
    }
}

TEST_F(UnansweredProxyScript, AStopWhileTheLookUpWaitsEndsTheRunAtOnceWithTheCancelLine) {
    for (const Script& script : unansweredScripts("stop")) {
        SCOPED_TRACE(script.name);
        const ScopedUserProxySettings settings(1 | 4, "", script.url);
        const telmorax::testing::TemporaryDirectory dir;
        telmorax::testing::FixtureRun run(root());
        std::atomic<bool> stop{false};
        run.context.fetch().useStop(&stop);
        const Clock::time_point start = Clock::now();
        std::thread stopper([&stop] {
            // The run is at its first fetch's look-up by then (Ctrl-C, Cancel).
            std::this_thread::sleep_for(std::chrono::milliseconds(1000));
            stop.store(true);
        });
        const int exitCode = boundedRun([&] { return cli::runCli(arguments(dir), run.context); },
                                        std::chrono::seconds(120));
        const Clock::duration elapsed = Clock::now() - start;
        stopper.join();
        const std::string lines = linesOf(run.log.lines);
        EXPECT_EQ(exitCode, 130) << lines;
        ASSERT_FALSE(run.log.lines.empty());
        EXPECT_EQ(run.log.lines.back(), "Installation abgebrochen.") << lines;
        EXPECT_EQ(lines.find("Proxy-Suche"), std::string::npos)
            << "the stop, not the bound, ended the wait: " << lines;
        EXPECT_LT(elapsed, downloader::autoProxyBound) << "the stop ends the wait at once";
        EXPECT_FALSE(fs::exists(dir.path() / "ziel" / "Skripte" / "a.pyd"));
    }
}

} // namespace
} // namespace telmorax::app
