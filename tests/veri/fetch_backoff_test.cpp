// The back-off of the update run's downloads: the pause before each try, which failures are the
// connection's, and a pause that a stop ends.

#include "core/errors.h"
#include "veri/fetch_backoff.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <thread>

namespace telmorax::veri {
namespace {

using std::chrono::milliseconds;

struct PauseCase {
    int failures;
    double draw;
    milliseconds pause;
};

TEST(BackoffPause, GrowsByTwoUpToFourTimesTheBaseWithItsJitter) {
    const PauseCase cases[] = {
        {1, 0.0, milliseconds(250)},     {1, 0.5, milliseconds(500)},
        {1, 0.999, milliseconds(749)},   {2, 0.0, milliseconds(500)},
        {2, 0.5, milliseconds(1000)},    {3, 0.5, milliseconds(2000)},
        {3, 0.0, milliseconds(1000)},    {4, 0.5, milliseconds(2000)}, // no further doubling
        {50, 0.999, milliseconds(2998)}, {0, 0.5, milliseconds(500)},  // below 1: the first
        {-3, 0.5, milliseconds(500)},    {1, -1.0, milliseconds(250)}, // a draw clamped
        {1, 7.0, milliseconds(750)},
    };
    for (const PauseCase& c : cases) {
        EXPECT_EQ(backoffPause(c.failures, c.draw), c.pause)
            << "failures " << c.failures << ", draw " << c.draw;
    }
}

TEST(BackoffPause, DrawsLieInTheirRangeAndDiffer) {
    double lowest = 1.0;
    double highest = 0.0;
    for (int i = 0; i < 1000; ++i) {
        const double draw = backoffDraw();
        ASSERT_GE(draw, 0.0);
        ASSERT_LT(draw, 1.0);
        lowest = std::min(lowest, draw);
        highest = std::max(highest, draw);
    }
    EXPECT_LT(lowest, 0.1) << "the draws spread over the range";
    EXPECT_GT(highest, 0.9);
}

TEST(ConnectionFailure, OnlyFailuresOfTheConnectionAreTriedWithTheBackoff) {
    struct Case {
        const char* what;
        std::unique_ptr<Error> error;
        bool connection;
    };
    Case cases[] = {
        {"refused, reset, time-out: the network's error",
         std::make_unique<OSError>(
             classed(OSError("Netzwerkfehler", 10061), FailureClass::unreachable)),
         true},
        {"an OSError of no class", std::make_unique<OSError>("connection reset", 10054), true},
        {"dropped before an answer, as the client records it",
         std::make_unique<ValueError>(classed(
             ValueError("Ein unerwarteter Fehler ist aufgetreten."), FailureClass::unreachable)),
         true},
        {"a body cut short",
         std::make_unique<ValueError>(
             classed(ValueError("Ein unerwarteter Fehler ist aufgetreten."), FailureClass::other)),
         false},
        {"an answer of no class", std::make_unique<ProtocolError>("Invalid chunk size"), false},
        {"an untrusted certificate",
         std::make_unique<SslError>(
             classed(SslError("certificate verify failed"), FailureClass::untrustedServer)),
         false},
        {"the proxy's refusal",
         std::make_unique<OSError>(classed(OSError("Netzwerkfehler"), FailureClass::proxyRefused)),
         false},
        {"a proxy error of no class", std::make_unique<ProxyError>("proxy refused"), false},
        {"a library that cannot be loaded", std::make_unique<LibraryError>("could not load"),
         false},
        {"an error status", std::make_unique<HttpRequestError>("404 Not Found", 404), false},
        {"a busy server", std::make_unique<HttpRequestError>("503 Service Unavailable", 503),
         false},
        {"a stop", std::make_unique<CancelledError>(), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isConnectionFailure(*c.error), c.connection) << c.what;
    }
}

TEST(PauseUnlessStopped, EndsAtOnceWhenTheStopComes) {
    std::atomic<bool> stop{false};
    std::thread stopper([&stop] {
        std::this_thread::sleep_for(milliseconds(50));
        stop.store(true);
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(pauseUnlessStopped(std::chrono::seconds(20), &stop));
    stopper.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5))
        << "the stop, not the 20 s, ended the pause";
}

TEST(PauseUnlessStopped, ASetStopEndsItBeforeItBeginsAndNoneLetsItPass) {
    std::atomic<bool> stop{true};
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(pauseUnlessStopped(std::chrono::seconds(20), &stop));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    std::atomic<bool> never{false};
    const auto before = std::chrono::steady_clock::now();
    EXPECT_TRUE(pauseUnlessStopped(milliseconds(30), &never));
    EXPECT_TRUE(pauseUnlessStopped(milliseconds(30), nullptr));
    EXPECT_GE(std::chrono::steady_clock::now() - before, milliseconds(60)) << "the whole pause";
}

} // namespace
} // namespace telmorax::veri
