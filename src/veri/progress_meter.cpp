/*
 * Adds up what the transfers of a run bring and hands the sums to the caller's progress function.
 * Each entry has a watch that passes its transfer's start, bytes and end on to the meter under the
 * entry's index. The run's sums and the entries change only under mutex_, and the progress
 * function is called while it is held, so that function must not call back into the meter's turn.
 * A call describes the entry at hand, even when another entry's bytes brought it about.
 */
#include "veri/progress_meter.h"

#include "core/paths.h"

namespace telmorax::veri {

// The transfer watch of one entry: tells the meter what its transfers bring.
class ProgressMeter::EntryWatch final : public downloader::TransferWatch {
public:
    EntryWatch(ProgressMeter& meter, std::size_t index) : meter_(meter), index_(index) {}
    void started(std::int64_t size) noexcept override { meter_.started(index_, size); }
    void received(std::size_t bytes) noexcept override { meter_.received(index_, bytes); }
    void ended() noexcept override { meter_.ended(index_); }

private:
    ProgressMeter& meter_;
    std::size_t index_;
};

// Without a progress function no watches are made, so watchOf returns null for every number and no
// transfer reaches the meter.
ProgressMeter::ProgressMeter(std::function<void(const RunProgress&)> report,
                             const std::vector<std::string>& fileNames)
    : report_(std::move(report)) {
    if (!report_) {
        return;
    }
    entries_.resize(fileNames.size());
    watches_.reserve(fileNames.size());
    for (std::size_t i = 0; i < fileNames.size(); ++i) {
        entries_[i].fileName = std::string(fileNamePart(fileNames[i]));
        watches_.push_back(std::make_unique<EntryWatch>(*this, i));
    }
}

// Defined here because destroying watches_ needs the complete EntryWatch, which the header only
// declares.
ProgressMeter::~ProgressMeter() = default;

void ProgressMeter::turn(std::int64_t number) noexcept {
    if (!report_) {
        return;
    }
    const std::lock_guard<std::mutex> guard(mutex_);
    atHand_ = number;
    callLocked(Clock::now());
}

downloader::TransferWatch* ProgressMeter::watchOf(std::int64_t number) noexcept {
    if (number < 1 || static_cast<std::size_t>(number) > watches_.size()) {
        return nullptr;
    }
    return watches_[static_cast<std::size_t>(number - 1)].get();
}

void ProgressMeter::started(std::size_t index, std::int64_t size) noexcept {
    const Clock::time_point now = Clock::now();
    const std::lock_guard<std::mutex> guard(mutex_);
    Entry& entry = entries_[index];
    // Another attempt counts from the start again.
    runBytes_ -= entry.bytes;
    // An unknown size (-1) was never added to the sum, so only a known one is taken out. A second
    // attempt at a file of 1000 bytes thus leaves 1000 in runSize_, not 2000.
    if (entry.size >= 0) {
        runSize_ -= entry.size;
        --sizesKnown_;
    }
    entry.bytes = 0;
    entry.size = size;
    if (size >= 0) {
        runSize_ += size;
        ++sizesKnown_;
    }
    entry.begun = true;
    entry.since = now;
    if (!runBegun_) {
        runBegun_ = true;
        runSince_ = now;
    }
}

void ProgressMeter::received(std::size_t index, std::size_t bytes) noexcept {
    const Clock::time_point now = Clock::now();
    const std::lock_guard<std::mutex> guard(mutex_);
    entries_[index].bytes += static_cast<std::int64_t>(bytes);
    runBytes_ += static_cast<std::int64_t>(bytes);
    // The time was read before waiting for the lock, so another thread may have set a later
    // lastCall_ meanwhile; the difference is then negative and no call is made.
    if (now - lastCall_ >= progressInterval) {
        callLocked(now);
    }
}

void ProgressMeter::ended(std::size_t index) noexcept {
    const std::lock_guard<std::mutex> guard(mutex_);
    Entry& entry = entries_[index];
    if (entry.size < 0) {
        // A body without a length: its size is known now.
        entry.size = entry.bytes;
        runSize_ += entry.size;
        ++sizesKnown_;
    }
    // Indexes count from 0 and atHand_ from 1. The call skips the interval, so the last bytes of
    // the entry at hand are shown even when they came just after another call.
    if (static_cast<std::int64_t>(index) + 1 == atHand_) {
        callLocked(Clock::now());
    }
}

void ProgressMeter::callLocked(Clock::time_point now) noexcept {
    // Every call restarts the interval, also those made by a turn or an end.
    lastCall_ = now;
    RunProgress progress;
    progress.number = atHand_;
    progress.count = static_cast<std::int64_t>(entries_.size());
    progress.runBytes = runBytes_;
    // The count of known sizes tells a sum of 0 from no size at all: one empty file gives 0, none
    // known gives -1.
    progress.runSize = sizesKnown_ > 0 ? runSize_ : -1;
    progress.runSeconds =
        runBegun_ ? std::chrono::duration<double>(now - runSince_).count() : 0.0;
    try {
        // Before the first turn atHand_ is 0, and the file's fields keep their defaults.
        if (atHand_ >= 1 && static_cast<std::size_t>(atHand_) <= entries_.size()) {
            const Entry& entry = entries_[static_cast<std::size_t>(atHand_ - 1)];
            progress.fileName = entry.fileName;
            progress.fileBytes = entry.bytes;
            progress.fileSize = entry.size;
            progress.fileSeconds =
                entry.begun ? std::chrono::duration<double>(now - entry.since).count() : 0.0;
        }
        report_(progress);
    } catch (...) {
        // The caller's display failed (out of memory): the run goes on without it.
    }
}

} // namespace telmorax::veri
