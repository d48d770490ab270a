#pragma once

// A fetch of the update run made ahead of its turn, side by side with the run's own, as a stream
// of the HTTP/2 connection that the run's own client opens: the signature list and its signature
// while the probe goes. Over HTTP/1.1 it does not go, and the run makes the fetch at its turn.

#include "core/buffered_log.h"
#include "downloader/fetch_context.h"

#include <atomic>
#include <exception>
#include <functional>
#include <future>
#include <thread>

namespace telmorax::veri {

// One fetch on a lane of its own (FetchContext's lane constructor) that goes only as a stream of
// the shared HTTP/2 connection of its target (HttpClient::useSharedOnly), its lines held until
// its turn. Made and taken by the run's thread.
class SideFetch {
public:
    // Makes fetch's own client when it has none (the run's TLS context, its roots' lines), then
    // starts work on a lane of fetch (which must outlive the object) on a thread of its own; work
    // makes the fetch over the lane it is given and keeps what it needs. Raises what making the
    // client and starting a thread raise.
    SideFetch(downloader::FetchContext& fetch,
              std::function<void(downloader::FetchContext&)> work);
    // Ends a fetch not taken (within a second) and waits for its thread; its lines are dropped.
    ~SideFetch();
    SideFetch(const SideFetch&) = delete;
    SideFetch& operator=(const SideFetch&) = delete;

    // Waits for the fetch at its turn and returns true once it went as a stream, with its lines
    // written to the fetch context's log as they came and what it raised raised here; returns
    // false when it did not go (the server speaks HTTP/1.1, or offers no connection that takes
    // streams), and the caller makes it. Raises CancelledError when the fetch context's stop flag
    // is set while it waits. Called once.
    bool take();

private:
    downloader::FetchContext& fetch_;
    std::atomic<bool> stop_{false};
    BufferedLog lines_;
    std::exception_ptr error_;
    bool went_ = true;
    std::promise<void> done_;
    std::future<void> ended_;
    std::thread thread_;
};

} // namespace telmorax::veri
