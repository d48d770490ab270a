/*
 * Prepares the libraries and the interrupt handling, then runs the command line with a context
 * whose fetches watch the same flag that the signals set.
 */
#include "cli/cli.h"
#include "platform/console.h"
#include "platform/interrupt.h"
#include "platform/openssl.h"
#include "platform/startup.h"

namespace {

// Set by SIGINT, SIGTERM and SIGHUP: the run stops at once.
std::atomic<bool> stopAsked{false};

} // namespace

int main(int argc, char** argv) {
    telmorax::platform::bindLibraries();
    telmorax::platform::initialiseOpenSsl();
    telmorax::platform::stopOnInterrupt(stopAsked);
    telmorax::veri::RunContext context =
        telmorax::veri::programRunContext(telmorax::platform::consoleSink(), "telmorax-cli");
    // Handed over by address, so a signal that arrives in mid-run reaches the fetches.
    context.fetch().useStop(&stopAsked);
    const int exitCode =
        telmorax::cli::runCli(std::vector<std::string>(argv + 1, argv + argc), context);
    telmorax::platform::workEnded();
    return exitCode;
}
