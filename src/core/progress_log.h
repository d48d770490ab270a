#pragma once

// The progress log: the LogSink interface. Every line is written to a sink that the caller hands in
// (buffered_log.h: a sink that keeps its lines to replay them later).

#include <string_view>

namespace telmorax {

// The colours that three kinds of progress line carry.
enum class LogColour { none, green, magenta, cyan };

// Where progress lines go. Implementations write each line whole and never throw.
class LogSink {
public:
    virtual ~LogSink() = default;

    // Writes line followed by a line feed, in colour, and flushes it at once.
    virtual void writeLine(std::string_view line, LogColour colour) noexcept = 0;
};

// Writes one whole line to sink.
inline void logLine(LogSink& sink, std::string_view line,
                    LogColour colour = LogColour::none) noexcept {
    sink.writeLine(line, colour);
}

} // namespace telmorax
