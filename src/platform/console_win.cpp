#include "platform/bound_functions_win.h"
#include "platform/console.h"

#include "core/text.h"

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
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
        if (coloured) {
            consoleFunctions().setConsoleTextAttribute(handle_, original_);
        }
    }

private:
    bool setColour(WORD colour) noexcept {
        const auto& f = consoleFunctions();
        if (!looked_) {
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
        std::fflush(stdout);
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
    // The handle that the C library writes standard error to: a console screen buffer has
    // buffer info, a file, a pipe and the null device have none.
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stderr)));
    CONSOLE_SCREEN_BUFFER_INFO info{};
    return handle != nullptr && handle != INVALID_HANDLE_VALUE &&
           consoleFunctions().getConsoleScreenBufferInfo(handle, &info) != FALSE;
}

void writeStandardErrorAsIs(std::string_view text) noexcept {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

} // namespace telmorax::platform
