#include "cli/console_progress.h"

#include "core/text.h"

#include <cmath>

namespace telmorax::cli {
namespace {

constexpr std::int64_t kilo = 1024;
constexpr std::int64_t mega = kilo * 1024;
constexpr std::int64_t giga = mega * 1024;

// Returns true for a code point that a console shows two columns wide.
bool isWide(char32_t code) {
    return code > 0xFFFF ||                       // two UTF-16 units: emoji, rare CJK
           (code >= 0x1100 && code <= 0x115F) ||  // Hangul Jamo initials
           (code >= 0x2E80 && code <= 0x303E) ||  // CJK radicals, punctuation
           (code >= 0x3041 && code <= 0x33FF) ||  // kana, CJK compatibility
           (code >= 0x3400 && code <= 0x4DBF) ||  // CJK extension A
           (code >= 0x4E00 && code <= 0x9FFF) ||  // CJK unified ideographs
           (code >= 0xA000 && code <= 0xA4CF) ||  // Yi
           (code >= 0xAC00 && code <= 0xD7A3) ||  // Hangul syllables
           (code >= 0xF900 && code <= 0xFAFF) ||  // CJK compatibility ideographs
           (code >= 0xFE30 && code <= 0xFE4F) ||  // CJK compatibility forms
           (code >= 0xFF00 && code <= 0xFF60) ||  // fullwidth forms
           (code >= 0xFFE0 && code <= 0xFFE6);
}

// Returns the name as shown text within width columns: cut, never inside a character or an
// escape, with "…" (one column) at its end when it does not fit.
std::string shownName(std::string_view name, std::size_t width) {
    std::size_t bound = width > 1 ? width - 1 : 1; // characters; the "…" beyond them
    std::string shown = shownText(name, bound);
    for (std::size_t columns = consoleColumns(shown); columns > width && bound > 1;
         columns = consoleColumns(shown)) {
        // Each character dropped gives back one column or two.
        bound -= std::min(bound - 1, std::max<std::size_t>((columns - width) / 2, 1));
        shown = shownText(name, bound);
    }
    return shown;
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

std::size_t consoleColumns(std::string_view text) {
    std::size_t columns = 0;
    for (std::size_t at = 0; at < text.size();) {
        const auto lead = static_cast<unsigned char>(text[at]);
        const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
        char32_t code = length == 1 ? lead : lead & (0x7F >> length);
        for (std::size_t i = 1; i < length && at + i < text.size(); ++i) {
            code = (code << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
        }
        columns += isWide(code) ? 2 : 1;
        at += length;
    }
    return columns;
}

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
    // The rest is ASCII: one column a byte.
    const std::size_t room =
        progressLineWidth > rest.size() + 1 ? progressLineWidth - rest.size() : 2;
    return shownName(progress.fileName, room) + rest;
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
        const std::size_t width = consoleColumns(text);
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

} // namespace telmorax::cli
