#pragma once

// The progress line of telmorax-cli on a console: the file at hand, its bytes so far and in all,
// the rate and the time left, rewritten in place on standard error and cleared before each log
// line.

#include "core/progress_log.h"
#include "veri/run_progress.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace telmorax::cli {

// The widest progress line, in columns (consoleColumns), so that it never wraps on a console of
// 80 columns.
inline constexpr std::size_t progressLineWidth = 79;

// Returns the columns that UTF-8 text takes on a console (not its bytes): one per character, two
// for a wide one (East Asian wide and fullwidth forms, and every character beyond U+FFFF, two
// UTF-16 units on a Windows console).
std::size_t consoleColumns(std::string_view text);

// Returns bytes in the unit that unitOf calls for (below 1 MB: kB, below 1 GB: MB, else GB; 1 kB
// = 1024 bytes) with one decimal after a decimal comma, without the unit: "18,8".
std::string sizeNumber(std::int64_t bytes, std::int64_t unitOf);

// Returns the unit that sizeNumber uses for unitOf: "kB", "MB" or "GB".
std::string_view sizeUnit(std::int64_t unitOf);

// Returns the text of the progress line (German, as the program's other lines): the file name
// (shown as outside text, cut to fit), then, once bytes have come, "18,8 / 40,0 MB" (or "18,8 MB"
// while the size is unknown), the rate "1,0 MB/s" after a second, and "noch 21 s" (or "noch 2 min
// 5 s") once estimatedSecondsLeft gives it; parts two spaces apart, at most progressLineWidth
// columns. Empty while the list loads (number 0).
std::string progressLineText(const veri::RunProgress& progress);

// The progress line on a console, and the sink that clears it before each log line and shows it
// again after: show() may be called from any thread; the line is written through write (raw bytes
// to standard error). Clears the line when it ends.
class ConsoleProgress final : public LogSink {
public:
    // Makes the line that writes through write and the sink that writes its lines to lines.
    ConsoleProgress(LogSink& lines, std::function<void(std::string_view)> write);
    ~ConsoleProgress() override;
    ConsoleProgress(const ConsoleProgress&) = delete;
    ConsoleProgress& operator=(const ConsoleProgress&) = delete;

    // Rewrites the line in place with the text of progress; returns nothing, never throws.
    void show(const veri::RunProgress& progress) noexcept;

    // Clears the line, writes line to the sink of the lines, and shows the line again.
    void writeLine(std::string_view line, LogColour colour) noexcept override;

    // Clears the line (nothing of it is left on the console); returns nothing.
    void clear() noexcept;

private:
    void drawLocked(const std::string& text) noexcept;
    void clearLocked() noexcept;

    LogSink& lines_;
    std::function<void(std::string_view)> write_;
    std::mutex mutex_;
    std::string text_;      // the line as shown, empty when none
    std::size_t width_ = 0; // its columns on the console
};

} // namespace telmorax::cli
