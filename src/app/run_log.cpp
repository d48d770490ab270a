#include "app/run_log.h"

#include "core/errors.h"
#include "core/paths.h"
#include "core/text.h"
#include "core/utc_time.h"
#include "platform/environment.h"
#include "platform/filesystem.h"

namespace telmorax::app {

std::string logHeaderLine(std::chrono::system_clock::time_point time,
                          std::string_view allplanVersion, std::string_view destination) {
    return "=== " + utcTimestamp(time) + " TELMORAX 2.0, Allplan " + std::string(allplanVersion) +
           ", Ziel: " + platform::displayPath(destination);
}

std::string stampedLogLine(std::chrono::system_clock::time_point time, std::string_view line) {
    return utcTimestamp(time) + " " + std::string(line);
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
    try {
        append(sinkText(header) + "\n");
    } catch (...) {
        giveUp("the log line could not be written");
    }
}

void RunLogFile::writeLine(std::string_view line, LogColour colour) noexcept {
    next_.writeLine(line, colour);
    appendStamped(line);
}

void RunLogFile::appendStandardError(std::string_view text) noexcept {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.remove_suffix(1);
    }
    appendStamped(text);
}

void RunLogFile::appendStamped(std::string_view text) noexcept {
    if (failed_) {
        return;
    }
    try {
        const auto now = std::chrono::system_clock::now();
        // No control character of an outside text reaches the file, whatever path it took.
        const std::string shown = sinkText(text);
        text = shown;
        std::string lines;
        for (;;) {
            const std::size_t end = text.find('\n');
            lines += stampedLogLine(now, text.substr(0, end));
            lines += '\n';
            if (end == std::string_view::npos) {
                break;
            }
            text.remove_prefix(end + 1);
        }
        append(lines);
    } catch (...) {
        giveUp("the log line could not be written");
    }
}

void RunLogFile::append(std::string_view text) noexcept {
    if (failed_) {
        return;
    }
    try {
        platform::appendToFile(path_, text);
    } catch (const Error& error) {
        giveUp(error.message());
    } catch (...) {
        giveUp("the log line could not be written");
    }
}

void RunLogFile::giveUp(const std::string& reason) noexcept {
    // Set before the callback runs, so a callback that writes to this sink again finds the file
    // already given up and cannot recurse.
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
