/*
 * Binds the libraries, then sets up OpenSSL, and passes the arguments after the program name to
 * runCli with a context that logs to the console.
 */
#include "app/cli.h"
#include "platform/console.h"
#include "platform/openssl.h"
#include "platform/startup.h"

int main(int argc, char** argv) {
    telmorax::platform::bindLibraries();
    telmorax::platform::initialiseOpenSsl();
    telmorax::veri::RunContext context =
        telmorax::veri::programRunContext(telmorax::platform::consoleSink());
    return telmorax::app::runCli(std::vector<std::string>(argv + 1, argv + argc), context);
}
