#pragma once

// What the benchmark programs share.

#include "core/progress_log.h"

#include <benchmark/benchmark.h>

namespace telmorax::bench {

// A progress log that drops its lines, so that logging costs no output.
class DroppedLog final : public LogSink {
public:
    void writeLine(std::string_view, LogColour) noexcept override {}
};

// Runs the registered benchmarks with the command line's options; returns the exit code.
inline int runBenchmarks(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace telmorax::bench
