#pragma once

// What the caller of an update run sees and stops of it: the entry at hand, the stop flag, the line
// of a stopped run.

#include "veri/run_progress.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

namespace telmorax::veri {

// What a caller sees of an update run while it goes and how it stops it: both are used on the
// run's own thread, except the stop flag, which any thread may set.
struct RunControl {
    // Called before each entry of the year and language is handled, with its number (from 1)
    // and the number of such entries; may be empty.
    std::function<void(std::int64_t number, std::int64_t count)> entryStarting;
    // Called with the run's progress: when an entry's turn comes and while a transfer goes, at
    // most about ten times a second, never two calls at once (possibly from a fetch thread of the
    // run); may be empty.
    std::function<void(const RunProgress& progress)> progress;
    // When set (not owned), the run stops once the flag is true: before the next entry, or in the
    // middle of a transfer, which then ends within a second and leaves the target as it was.
    const std::atomic<bool>* stop = nullptr;

    // Returns true when the flag is given and set.
    [[nodiscard]] bool stopRequested() const noexcept {
        return stop != nullptr && stop->load(std::memory_order_acquire);
    }
};

// Returns the line of a run stopped by its caller, with the entries handled of count (a shorter
// line when the stop came before the run knew its entries: both 0).
std::string cancelledLine(std::int64_t handled, std::int64_t count);

} // namespace telmorax::veri
