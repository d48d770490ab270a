#pragma once

// The log file of an install: a sink that passes the lines on and appends them to the file, the
// header line, the roll-over at 1 MiB; its place is the settings' windowLogFile.

#include "core/progress_log.h"
#include "core/utc_time.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace telmorax::app {

// The size at which a log file is rolled over to one older file (".1") before a run appends.
inline constexpr std::uint64_t logRollOverBytes = 1u << 20;

// Returns the line that opens the log of one install action: the UTC time, the program and its
// version, the Allplan version and the destination.
std::string logHeaderLine(std::chrono::system_clock::time_point time,
                          std::string_view allplanVersion, std::string_view destination);

// Returns line as the log file holds it: the UTC time of time and a space in front.
std::string stampedLogLine(std::chrono::system_clock::time_point time, std::string_view line);

// A log sink that passes every line on to the next sink and appends it, without colours and
// with the UTC time in front, to a log file. The file (and its directory) is created when
// missing, rolled over to one older file at logRollOverBytes, and opened by the header line. A
// file that cannot be written never fails anything: the first failure is handed to
// reportFailure once and the file is left alone from then on.
class RunLogFile final : public LogSink {
public:
    // Opens the log at path with the header line; next must outlive the sink.
    RunLogFile(std::string path, std::string_view header, LogSink& next,
               std::function<void(const std::string&)> reportFailure);
    RunLogFile(const RunLogFile&) = delete;
    RunLogFile& operator=(const RunLogFile&) = delete;

    void writeLine(std::string_view line, LogColour colour) noexcept override;

    // Appends text, each of its lines stamped, to the file only: what the console shows on
    // standard error.
    void appendStandardError(std::string_view text) noexcept;

    // Returns true while every line so far reached the file.
    [[nodiscard]] bool intact() const noexcept { return !failed_; }

    // Returns the file's path.
    [[nodiscard]] const std::string& path() const noexcept { return path_; }

private:
    // Appends text as it is.
    void append(std::string_view text) noexcept;
    // Appends each line of text with the time in front.
    void appendStamped(std::string_view text) noexcept;
    // Leaves the file alone from now on and reports why, once.
    void giveUp(const std::string& reason) noexcept;

    std::string path_;
    LogSink& next_;
    std::function<void(const std::string&)> reportFailure_;
    bool failed_ = false;
};

} // namespace telmorax::app
