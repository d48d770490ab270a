/*
 * Removes the time stamps from a log so that tests can compare its text whatever the clock said,
 * and refuses a line that is neither stamped nor a header.
 */
#include "log_file.h"

#include "core/utc_time.h"

#include <stdexcept>
#include <string_view>

namespace telmorax::testing {

std::string unstamped(const std::string& logText) {
    constexpr std::size_t stampSize = 20; // "2026-12-21T03:04:05Z"
    std::string text;
    std::string_view rest = logText;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (line.rfind("=== ", 0) == 0) {
            // The size test comes first so that index 20 exists. The stamp fills 0 to 19, the
            // space is at 20 and the text starts at 21.
            text += line;
        } else if (line.size() > stampSize && line[stampSize] == ' ' &&
                   parseUtcTimestamp(line.substr(0, stampSize))) {
            text += line.substr(stampSize + 1);
        } else {
            throw std::runtime_error("a log line without its time stamp: " + std::string(line));
        }
        // An unfinished last line stays unfinished.
        if (end != std::string_view::npos) {
            text += '\n';
        }
    }
    return text;
}

} // namespace telmorax::testing
