#pragma once

#include <string>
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

// Writes one whole line to the calling thread's progress log (standard output unless a sink is
// installed on that thread).
void logLine(std::string_view line, LogColour colour = LogColour::none) noexcept;

// Installs a sink for the calling thread for the lifetime of the object and restores the previous
// one afterwards. Every thread starts with standardOutputSink.
class ScopedLogSink {
public:
    explicit ScopedLogSink(LogSink& sink) noexcept;
    ~ScopedLogSink();
    ScopedLogSink(const ScopedLogSink&) = delete;
    ScopedLogSink& operator=(const ScopedLogSink&) = delete;

private:
    LogSink* previous_;
};

// Returns the sink in force on the calling thread (the one that logLine writes to).
LogSink& currentLogSink() noexcept;

// Returns the sink that writes plain lines to standard output; failures are ignored, so a
// program without a console loses the lines and nothing fails.
LogSink& standardOutputSink() noexcept;

} // namespace telmorax
