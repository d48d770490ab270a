#pragma once

// The progress of an update run as it goes: what each entry's transfer has brought, the entry at
// hand, and the calls of its caller's progress function, throttled and one at a time.

#include "downloader/http_client.h"
#include "veri/run_progress.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace telmorax::veri {

// The least time between two calls that the bytes of a transfer cause (about ten a second).
inline constexpr std::chrono::milliseconds progressInterval{100};

// Counts the bytes of the run's transfers, entry by entry (from any thread: the run's and the
// fetch pool's), and calls the caller's progress function with the entry at hand: at each entry's
// turn, when the transfer of the entry at hand ends, and otherwise, as bytes arrive, at most once
// per progressInterval; the calls are made one at a time, under the meter's lock. An entry whose
// transfer starts anew (another attempt) counts from 0 again, in the run's bytes too.
class ProgressMeter {
public:
    // Makes the meter of a run whose entries (list order) have fileNames (the entries' Dateiname;
    // their last path part is shown), calling report (may be empty: then the meter does nothing).
    ProgressMeter(std::function<void(const RunProgress&)> report,
                  const std::vector<std::string>& fileNames);
    ~ProgressMeter();
    ProgressMeter(const ProgressMeter&) = delete;
    ProgressMeter& operator=(const ProgressMeter&) = delete;

    // Makes entry number (from 1) the entry at hand and calls the progress function; returns
    // nothing and never throws (what the function raises is dropped).
    void turn(std::int64_t number) noexcept;

    // Returns the watch of the transfers of entry number (from 1), which lives as long as the
    // meter; null when the meter has no progress function or number is out of range.
    [[nodiscard]] downloader::TransferWatch* watchOf(std::int64_t number) noexcept;

private:
    class EntryWatch;
    friend class EntryWatch;
    using Clock = std::chrono::steady_clock;

    void started(std::size_t index, std::int64_t size) noexcept;
    void received(std::size_t index, std::size_t bytes) noexcept;
    void ended(std::size_t index) noexcept;
    // Calls the progress function with the entry at hand; under mutex_.
    void callLocked(Clock::time_point now) noexcept;

    struct Entry {
        std::string fileName;
        std::int64_t bytes = 0;
        std::int64_t size = -1;
        bool begun = false;
        Clock::time_point since;
    };

    std::function<void(const RunProgress&)> report_;
    std::mutex mutex_;
    std::vector<Entry> entries_;
    std::vector<std::unique_ptr<EntryWatch>> watches_;
    std::int64_t atHand_ = 0; // number of the entry at hand, 0 before the first turn
    std::int64_t runBytes_ = 0;
    std::int64_t runSize_ = 0;
    std::int64_t sizesKnown_ = 0;
    bool runBegun_ = false;
    Clock::time_point runSince_;
    Clock::time_point lastCall_;
};

} // namespace telmorax::veri
