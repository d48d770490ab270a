#include "platform/bound_functions_win.h"
#include "platform/console.h"

#include "core/text.h"

#include <algorithm>
#include <cstdio>
#include <io.h>
#include <string>

namespace telmorax::platform {
namespace {

WORD attributeFor(LogColour colour) {
    switch (colour) {
    case LogColour::green:
        return FOREGROUND_GREEN;
    case LogColour::magenta:
        return FOREGROUND_RED | FOREGROUND_BLUE;
    case LogColour::cyan:
        return FOREGROUND_GREEN | FOREGROUND_BLUE;
    case LogColour::none:
        break;
    }
    return 0;
}

// Returns the stream of the C library that stream names.
std::FILE* fileOf(StandardStream stream) noexcept {
    return stream == StandardStream::output ? stdout : stderr;
}

// Returns the console screen buffer that file writes to, or nullptr when it writes to a file, a
// pipe or the null device (none has buffer info) or to nothing at all.
HANDLE consoleOf(std::FILE* file) noexcept {
    const int descriptor = _fileno(file);
    if (descriptor < 0) {
        return nullptr;
    }
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE ||
        consoleFunctions().getConsoleScreenBufferInfo(handle, &info) == FALSE) {
        return nullptr;
    }
    return handle;
}

// The UTF-16 units of one WriteConsoleW call, well below what a console takes at once.
constexpr std::size_t consoleChunkUnits = 8192;

// Writes UTF-8 text to a console as UTF-16; returns false when nothing of it was written.
bool writeConsoleText(HANDLE console, std::string_view text) noexcept {
    try {
        const std::u16string units = utf8ToUtf16(text);
        std::size_t at = 0;
        while (at < units.size()) {
            std::size_t count = std::min(units.size() - at, consoleChunkUnits);
            if (at + count < units.size() && units[at + count - 1] >= 0xD800 &&
                units[at + count - 1] <= 0xDBFF) {
                --count; // a surrogate pair stays whole
            }
            DWORD written = 0;
            if (consoleFunctions().writeConsoleW(console, units.data() + at,
                                                 static_cast<DWORD>(count), &written,
                                                 nullptr) == FALSE ||
                written == 0) {
                return at > 0;
            }
            at += written;
        }
        return true;
    } catch (...) {
        return false; // out of memory
    }
}

// Colours lines through a private copy of the standard output handle, taken at the first use.
class WindowsConsole final : public LogSink {
public:
    void writeLine(std::string_view text, LogColour colour) noexcept override {
        std::string line;
        try {
            line = sinkText(text); // no ESC of a server's ever reaches the console
        } catch (...) {
            return; // out of memory: the line is lost
        }
        const bool coloured = colour != LogColour::none && setColour(attributeFor(colour));
        try {
            line += '\n';
        } catch (...) {
            return; // out of memory: the line is lost
        }
        writeStandardStream(StandardStream::output, line);
        if (coloured) {
            consoleFunctions().setConsoleTextAttribute(handle_, original_);
        }
    }

private:
    bool setColour(WORD colour) noexcept {
        const auto& f = consoleFunctions();
        if (!looked_) {
            // Set before the attempt, so a failed duplication is not tried again: handle_ stays
            // null and later lines are plain.
            looked_ = true;
            const HANDLE output = f.getStdHandle(STD_OUTPUT_HANDLE);
            const HANDLE process = GetCurrentProcess();
            if (output == nullptr || output == INVALID_HANDLE_VALUE ||
                !f.duplicateHandle(process, output, process, &handle_, 0, FALSE,
                                   DUPLICATE_SAME_ACCESS)) {
                handle_ = nullptr;
            }
        }
        CONSOLE_SCREEN_BUFFER_INFO info{};
        if (handle_ == nullptr || !f.getConsoleScreenBufferInfo(handle_, &info)) {
            return false; // no console: plain lines
        }
        if (!haveOriginal_) {
            original_ = info.wAttributes;
            haveOriginal_ = true;
        }
        // Text still buffered from before would otherwise come out in the new colour.
        std::fflush(stdout);
        // Background bits stay and the low four are replaced: 0x17 with green (0x02) gives 0x12.
        return f.setConsoleTextAttribute(handle_,
                                         static_cast<WORD>((info.wAttributes & ~0x0F) | colour));
    }

    bool looked_ = false;
    HANDLE handle_ = nullptr;
    bool haveOriginal_ = false;
    WORD original_ = 0;
};

} // namespace

LogSink& consoleSink() noexcept {
    static WindowsConsole console;
    return console;
}

bool standardErrorIsConsole() noexcept {
    return consoleOf(stderr) != nullptr;
}

void writeStandardErrorAsIs(std::string_view text) noexcept {
    writeStandardStream(StandardStream::error, text);
}

void writeStandardStream(StandardStream stream, std::string_view bytes) noexcept {
    std::FILE* file = fileOf(stream);
    std::fflush(file); // what the C library holds goes first
    if (const HANDLE console = consoleOf(file);
        console != nullptr && writeConsoleText(console, bytes)) {
        return;
    }
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fflush(file);
}

} // namespace telmorax::platform
