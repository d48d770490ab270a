#pragma once

#include "core/progress_log.h"

#include <string>
#include <utility>
#include <vector>

namespace telmorax::testing {

// Records the progress lines it is given.
class CapturingLog final : public LogSink {
public:
    void writeLine(std::string_view line, LogColour colour) noexcept override {
        lines.emplace_back(line);
        colours.push_back(colour);
    }

    std::vector<std::string> lines;
    std::vector<LogColour> colours;
};

} // namespace telmorax::testing
