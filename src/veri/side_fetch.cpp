#include "veri/side_fetch.h"

#include "core/errors.h"
#include "downloader/http_client.h"

#include <chrono>
#include <utility>

namespace telmorax::veri {
namespace {

// How often the wait at the fetch's turn looks at the run's stop flag.
constexpr auto stopPollInterval = std::chrono::milliseconds(50);

} // namespace

SideFetch::SideFetch(downloader::FetchContext& fetch,
                     std::function<void(downloader::FetchContext&)> work)
    : fetch_(fetch), ended_(done_.get_future()) {
    // The run's own client first, on the run's thread: its TLS context and the lines of its
    // roots are the run's.
    fetch_.client();
    thread_ = std::thread([this, work = std::move(work)] {
        try {
            downloader::FetchContext lane(fetch_, lines_);
            lane.useStop(&stop_);
            lane.client().useSharedOnly(true);
            work(lane);
        } catch (const downloader::NoSharedConnection&) {
            went_ = false;
        } catch (...) {
            error_ = std::current_exception();
        }
        done_.set_value();
    });
}

SideFetch::~SideFetch() {
    stop_.store(true, std::memory_order_release);
    if (thread_.joinable()) {
        thread_.join();
    }
}

bool SideFetch::take() {
    const std::atomic<bool>* stop = fetch_.stopFlag();
    while (ended_.wait_for(stopPollInterval) != std::future_status::ready) {
        if (stop != nullptr && stop->load(std::memory_order_acquire)) {
            stop_.store(true, std::memory_order_release);
            thread_.join();
            throw CancelledError("cancelled");
        }
    }
    thread_.join();
    if (!went_) {
        return false;
    }
    lines_.replayInto(fetch_.log());
    if (error_) {
        std::rethrow_exception(error_);
    }
    return true;
}

} // namespace telmorax::veri
