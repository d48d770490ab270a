#pragma once

#include "core/progress_log.h"

#include <algorithm>
#include <cstddef>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace telmorax {

// A sink that keeps its lines, in order, until they are replayed into another sink: the lines of
// work done ahead of its turn, written when the turn comes. Used by one thread at a time.
class BufferedLog final : public LogSink {
public:
    // Keeps line and its colour; never throws (a line that cannot be kept is lost).
    void writeLine(std::string_view line, LogColour colour) noexcept override {
        try {
            lines_.emplace_back(std::string(line), colour);
        } catch (...) {
            // Out of memory: the line is lost, as a sink's write may lose it.
        }
    }

    // Writes every kept line to sink in the order they came and forgets them; returns nothing.
    void replayInto(LogSink& sink) noexcept {
        for (const auto& [line, colour] : lines_) {
            sink.writeLine(line, colour);
        }
        lines_.clear();
    }

    // Returns the number of lines kept.
    [[nodiscard]] std::size_t size() const noexcept { return lines_.size(); }

    // Forgets every kept line.
    void clear() noexcept { lines_.clear(); }

private:
    std::vector<std::pair<std::string, LogColour>> lines_;
};

// The lines of one job done ahead of its turn, written by the job's thread while the thread whose
// turn it is may hand them on: kept while the job is ahead; once its turn has come (passOn), the
// lines are written to the turn's sink as they come, except those of an attempt whose answer has
// not begun (answered), which are held until it begins, since such an attempt may still be
// dropped. Every member may be called from any thread.
class HeldLines final : public LogSink {
public:
    // Keeps line and its colour, or writes it on at once when its turn has come and its attempt
    // has been answered; never throws (a line that cannot be kept is lost).
    void writeLine(std::string_view line, LogColour colour) noexcept override {
        const std::lock_guard<std::mutex> guard(mutex_);
        try {
            lines_.emplace_back(std::string(line), colour);
        } catch (...) {
            // Out of memory: the line is lost, as a sink's write may lose it.
        }
        flushLocked();
    }

    // Begins another attempt of the job: the lines before it stay, its own are held until it is
    // answered; returns nothing.
    void beginAttempt() noexcept {
        const std::lock_guard<std::mutex> guard(mutex_);
        answered_ = false;
        heldFrom_ = lines_.size();
        flushLocked();
    }

    // Tells that the answer of the attempt at hand has begun: its lines count; returns nothing.
    void answered() noexcept {
        const std::lock_guard<std::mutex> guard(mutex_);
        answered_ = true;
        flushLocked();
    }

    // From now on writes the lines that count to sink (which must stay until restInto), those
    // kept first; returns nothing.
    void passOn(LogSink& sink) noexcept {
        const std::lock_guard<std::mutex> guard(mutex_);
        sink_ = &sink;
        flushLocked();
    }

    // Forgets every kept line and returns true, unless a line has been written on already
    // (then nothing is forgotten and it returns false).
    bool dropUnlessWritten() noexcept {
        const std::lock_guard<std::mutex> guard(mutex_);
        if (written_) {
            return false;
        }
        lines_.clear();
        heldFrom_ = 0;
        return true;
    }

    // Returns true once a line has been written on.
    [[nodiscard]] bool written() const noexcept {
        const std::lock_guard<std::mutex> guard(mutex_);
        return written_;
    }

    // Moves every line not written on into rest (in order) and writes nothing further on;
    // returns nothing.
    void restInto(BufferedLog& rest) noexcept {
        const std::lock_guard<std::mutex> guard(mutex_);
        for (const auto& [line, colour] : lines_) {
            rest.writeLine(line, colour);
        }
        lines_.clear();
        heldFrom_ = 0;
        sink_ = nullptr;
    }

private:
    void flushLocked() noexcept {
        if (sink_ == nullptr) {
            return;
        }
        const std::size_t end = answered_ ? lines_.size() : std::min(heldFrom_, lines_.size());
        for (std::size_t i = 0; i < end; ++i) {
            sink_->writeLine(lines_[i].first, lines_[i].second);
            written_ = true;
        }
        lines_.erase(lines_.begin(), lines_.begin() + static_cast<std::ptrdiff_t>(end));
        heldFrom_ -= std::min(heldFrom_, end);
    }

    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, LogColour>> lines_;
    std::size_t heldFrom_ = 0; // where the lines of the attempt at hand begin
    bool answered_ = false;
    bool written_ = false;
    LogSink* sink_ = nullptr;
};

} // namespace telmorax
