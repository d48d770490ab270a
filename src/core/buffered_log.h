#pragma once

#include "core/progress_log.h"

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

} // namespace telmorax
