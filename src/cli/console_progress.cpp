#include "cli/console_progress.h"

#include "core/text.h"

#include <cmath>

namespace telmorax::app {
namespace {

constexpr std::int64_t kilo = 1024;
constexpr std::int64_t mega = kilo * 1024;
constexpr std::int64_t giga = mega * 1024;

// Returns the characters of UTF-8 text as a console shows them (one per code point).
std::size_t characters(std::string_view text) {
    std::size_t count = 0;
    for (const char c : text) {
        count += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    }
    return count;
}

// Returns seconds left as "21 s", "2 min 5 s" or "3 h 4 min".
std::string durationText(std::int64_t seconds) {
    if (seconds < 60) {
        return std::to_string(seconds) + " s";
    }
    if (seconds < 3600) {
        return std::to_string(seconds / 60) + " min " + std::to_string(seconds % 60) + " s";
    }
    return std::to_string(seconds / 3600) + " h " + std::to_string(seconds % 3600 / 60) + " min";
}

} // namespace

std::string_view sizeUnit(std::int64_t unitOf) {
    if (unitOf >= giga) {
        return "GB";
    }
    return unitOf >= mega ? "MB" : "kB";
}

std::string sizeNumber(std::int64_t bytes, std::int64_t unitOf) {
    const std::int64_t unit = unitOf >= giga ? giga : unitOf >= mega ? mega : kilo;
    const auto tenths = static_cast<std::int64_t>(
        std::llround(static_cast<double>(std::max<std::int64_t>(bytes, 0)) * 10.0 /
                     static_cast<double>(unit)));
    return std::to_string(tenths / 10) + "," + std::to_string(tenths % 10);
}

std::string progressLineText(const veri::RunProgress& progress) {
    if (progress.number <= 0) {
        return std::string();
    }
    std::string rest;
    if (progress.fileBytes > 0 || progress.fileSize >= 0) {
        const std::int64_t unitOf = progress.fileSize >= 0 ? progress.fileSize : progress.fileBytes;
        rest += "  " + sizeNumber(progress.fileBytes, unitOf);
        if (progress.fileSize >= 0) {
            rest += " / " + sizeNumber(progress.fileSize, unitOf);
        }
        rest += " " + std::string(sizeUnit(unitOf));
        if (progress.fileSeconds >= 1.0 && progress.fileBytes > 0) {
            const std::int64_t rate = std::llround(static_cast<double>(progress.fileBytes) /
                                                   progress.fileSeconds);
            rest += "  " + sizeNumber(rate, rate) + " " + std::string(sizeUnit(rate)) + "/s";
        }
        const std::int64_t left = veri::estimatedSecondsLeft(
            progress.fileBytes, progress.fileSize, progress.fileSeconds);
        if (left >= 0 && progress.fileBytes < progress.fileSize) {
            rest += "  noch " + durationText(left);
        }
    }
    // A name cut short ends in "…", one character beyond the bound.
    const std::size_t room = progressLineWidth > rest.size() + 2
                                 ? progressLineWidth - rest.size() - 1
                                 : 1;
    return shownText(progress.fileName, room) + rest;
}

ConsoleProgress::ConsoleProgress(LogSink& lines, std::function<void(std::string_view)> write)
    : lines_(lines), write_(std::move(write)) {}

ConsoleProgress::~ConsoleProgress() {
    clear();
}

void ConsoleProgress::show(const veri::RunProgress& progress) noexcept {
    try {
        const std::string text = progressLineText(progress);
        const std::lock_guard<std::mutex> guard(mutex_);
        if (text != text_) {
            drawLocked(text);
        }
    } catch (...) {
        // Out of memory: the line stays as it was.
    }
}

void ConsoleProgress::writeLine(std::string_view line, LogColour colour) noexcept {
    const std::lock_guard<std::mutex> guard(mutex_);
    const std::string shown = text_;
    clearLocked();
    lines_.writeLine(line, colour);
    drawLocked(shown);
}

void ConsoleProgress::clear() noexcept {
    const std::lock_guard<std::mutex> guard(mutex_);
    clearLocked();
}

void ConsoleProgress::drawLocked(const std::string& text) noexcept {
    if (text.empty()) {
        clearLocked();
        return;
    }
    try {
        const std::size_t width = characters(text);
        // Written over the line before; what is left of a longer one is overwritten by spaces.
        std::string bytes = "\r" + text;
        if (width < width_) {
            bytes.append(width_ - width, ' ');
        }
        write_(bytes);
        text_ = text;
        width_ = std::max(width, width_);
    } catch (...) {
        // Out of memory: the line stays as it was.
    }
}

void ConsoleProgress::clearLocked() noexcept {
    if (width_ == 0) {
        return;
    }
    try {
        write_("\r" + std::string(width_, ' ') + "\r");
    } catch (...) {
        // Out of memory: what is left is overwritten by the next line.
    }
    text_.clear();
    width_ = 0;
}

} // namespace telmorax::app
