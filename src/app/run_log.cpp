#include "app/run_log.h"

#include "core/errors.h"
#include "core/paths.h"
#include "core/utc_time.h"
#include "platform/environment.h"
#include "platform/filesystem.h"

namespace telmorax::app {

std::string logHeaderLine(std::chrono::system_clock::time_point time,
                          std::string_view allplanVersion, std::string_view destination) {
    return "=== " + utcTimestamp(time) + " TELMORAX 2.0, Allplan " + std::string(allplanVersion) +
           ", Ziel: " + platform::displayPath(destination);
}

RunLogFile::RunLogFile(std::string path, std::string_view header, LogSink& next,
                       std::function<void(const std::string&)> reportFailure)
    : path_(std::move(path)), next_(next), reportFailure_(std::move(reportFailure)) {
    if (path_.empty()) {
        giveUp("no directory for the log file");
        return;
    }
    try {
        const std::string_view directory = directoryPart(path_);
        if (!directory.empty()) {
            platform::createDirectories(directory);
        }
        if (platform::fileSize(path_).value_or(0) >= logRollOverBytes) {
            platform::renameReplacing(path_, path_ + ".1");
        }
    } catch (const Error& error) {
        giveUp(error.message());
        return;
    }
    append(header);
}

void RunLogFile::writeLine(std::string_view line, LogColour colour) noexcept {
    next_.writeLine(line, colour);
    append(line);
}

void RunLogFile::append(std::string_view line) noexcept {
    if (failed_) {
        return;
    }
    try {
        std::string text(line);
        text += '\n';
        platform::appendToFile(path_, text);
    } catch (const Error& error) {
        giveUp(error.message());
    } catch (...) {
        giveUp("the log line could not be written");
    }
}

void RunLogFile::giveUp(const std::string& reason) noexcept {
    failed_ = true;
    try {
        if (reportFailure_) {
            reportFailure_(reason);
        }
    } catch (...) {
        // The report of a log that cannot be written is itself best effort.
    }
}

} // namespace telmorax::app
