#include "cli/cli.h"
#include "core/errors.h"
#include "core/progress_log.h"
#include "core/text.h"
#include "platform/console.h"
#include "platform/interrupt.h"
#include "platform/openssl.h"
#include "platform/startup.h"
#include "platform/wide_text_win.h"

#include <cstdio>
#include <fcntl.h>
#include <io.h>

namespace {

// Set by Ctrl-C, Ctrl-Break and the closing of the console: the run stops at once.
std::atomic<bool> stopAsked{false};

} // namespace

// Console entry point: arguments arrive as UTF-16 and are handed on as UTF-8; the output streams
// are binary, so every line ends in a line feed alone.
int wmain(int argc, wchar_t** argv) {
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    try {
        telmorax::platform::bindLibraries();
        telmorax::platform::initialiseOpenSsl();
    } catch (const telmorax::LibraryError& error) {
        std::fprintf(stderr, "%s\n", error.message().c_str());
        return 1;
    }
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) {
        arguments.push_back(telmorax::utf16ToUtf8(telmorax::platform::asUtf16(argv[i])));
    }
    try {
        telmorax::platform::stopOnInterrupt(stopAsked);
    } catch (const telmorax::OSError&) {
        // Without the handler Ctrl-C ends the program as it always did.
    }
    telmorax::veri::RunContext context =
        telmorax::veri::programRunContext(telmorax::platform::consoleSink(), "telmorax-cli");
    context.fetch().useStop(&stopAsked);
    const int exitCode = telmorax::cli::runCli(arguments, context);
    telmorax::platform::workEnded();
    return exitCode;
}
