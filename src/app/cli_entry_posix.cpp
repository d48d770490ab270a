#include "app/cli.h"
#include "platform/openssl.h"
#include "platform/startup.h"

int main(int argc, char** argv) {
    telmorax::platform::bindLibraries();
    telmorax::platform::initialiseOpenSsl();
    return telmorax::app::runCli(std::vector<std::string>(argv + 1, argv + argc));
}
