/*
 * Draws a random delay up to a bound, words it as a log line and waits it out in short slices, so
 * that a stop is noticed soon. The functions share no state; the delay passes between them as a
 * plain value.
 */
#include "cli/start_jitter.h"

#include "core/errors.h"

#include <thread>

namespace telmorax::cli {
namespace {

// How often the wait looks at its stop flag.
constexpr std::chrono::milliseconds stopPollInterval{20};

} // namespace

std::chrono::milliseconds drawStartJitter(std::chrono::seconds bound, std::mt19937_64& source) {
    const auto most = std::chrono::duration_cast<std::chrono::milliseconds>(bound).count();
    if (most <= 0) {
        return std::chrono::milliseconds(0);
    }
    // Both ends can be drawn: a bound of 2 s gives 0 to 2000 ms.
    std::uniform_int_distribution<std::chrono::milliseconds::rep> draw(0, most);
    return std::chrono::milliseconds(draw(source));
}

std::string startJitterLine(std::chrono::milliseconds delay, std::chrono::seconds bound) {
    const auto count = delay.count();
    std::string thousandths = std::to_string(count % 1000);
    thousandths.insert(0, 3 - thousandths.size(), '0');
    return "Startverz\xC3\xB6gerung: " + std::to_string(count / 1000) + "," + thousandths +
           " s (h\xC3\xB6"
           "chstens " +
           std::to_string(bound.count()) + " s) vor der ersten Anfrage.";
}

void waitStartJitter(std::chrono::milliseconds delay, const std::atomic<bool>* stop) {
    const auto end = std::chrono::steady_clock::now() + delay;
    for (;;) {
        // Looked at before the clock, so a flag already set throws even for a delay of 0.
        if (stop != nullptr && stop->load()) {
            throw CancelledError();
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= end) {
            return;
        }
        // The last slice is cut to what is left: with 5 ms to go it asks for 5, not 20.
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(end - now, stopPollInterval));
    }
}

} // namespace telmorax::cli
