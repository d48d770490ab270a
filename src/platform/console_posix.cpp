#include "platform/console.h"

#include "core/text.h"

#include <cstdio>
#include <string>
#include <unistd.h>

namespace telmorax::platform {
namespace {

const char* escapeFor(LogColour colour) {
    switch (colour) {
    case LogColour::green:
        return "\x1b[32m";
    case LogColour::magenta:
        return "\x1b[35m";
    case LogColour::cyan:
        return "\x1b[36m";
    case LogColour::none:
        break;
    }
    return nullptr;
}

class AnsiConsole final : public LogSink {
public:
    void writeLine(std::string_view text, LogColour colour) noexcept override {
        std::string line;
        try {
            line = sinkText(text); // no ESC of a server's ever reaches the terminal
        } catch (...) {
            return; // out of memory: the line is lost
        }
        const char* escape = terminal_ ? escapeFor(colour) : nullptr;
        if (escape != nullptr) {
            std::fputs(escape, stdout);
        }
        std::fwrite(line.data(), 1, line.size(), stdout);
        if (escape != nullptr) {
            std::fputs("\x1b[0m", stdout);
        }
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }

private:
    // Asked once, when consoleSink first builds its static object.
    bool terminal_ = ::isatty(STDOUT_FILENO) == 1;
};

} // namespace

LogSink& consoleSink() noexcept {
    static AnsiConsole console;
    return console;
}

bool standardErrorIsConsole() noexcept {
    return ::isatty(STDERR_FILENO) == 1;
}

void writeStandardErrorAsIs(std::string_view text) noexcept {
    writeStandardStream(StandardStream::error, text);
}

void writeStandardStream(StandardStream stream, std::string_view bytes) noexcept {
    std::FILE* file = stream == StandardStream::output ? stdout : stderr;
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fflush(file);
}

} // namespace telmorax::platform
