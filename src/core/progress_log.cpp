#include "core/progress_log.h"

#include <cstdio>

namespace telmorax {
namespace {

class StandardOutputSink final : public LogSink {
public:
    void writeLine(std::string_view line, LogColour) noexcept override {
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }
};

// Each thread has its own sink, so that a worker's lines never change where another thread's go;
// a new thread starts with standard output.
LogSink*& currentSink() noexcept {
    thread_local LogSink* sink = &standardOutputSink();
    return sink;
}

} // namespace

LogSink& standardOutputSink() noexcept {
    static StandardOutputSink sink;
    return sink;
}

LogSink& currentLogSink() noexcept {
    return *currentSink();
}

void logLine(std::string_view line, LogColour colour) noexcept {
    currentSink()->writeLine(line, colour);
}

ScopedLogSink::ScopedLogSink(LogSink& sink) noexcept : previous_(currentSink()) {
    currentSink() = &sink;
}

ScopedLogSink::~ScopedLogSink() {
    currentSink() = previous_;
}

} // namespace telmorax
