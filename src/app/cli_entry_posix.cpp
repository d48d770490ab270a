#include "app/cli.h"
#include "core/progress_log.h"
#include "platform/console.h"
#include "platform/openssl.h"
#include "platform/startup.h"

int main(int argc, char** argv) {
    telmorax::platform::bindLibraries();
    telmorax::platform::initialiseOpenSsl();
    const telmorax::ScopedLogSink console(telmorax::platform::consoleSink());
    return telmorax::app::runCli(std::vector<std::string>(argv + 1, argv + argc));
}
