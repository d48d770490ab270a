#include "app/cli.h"
#include "platform/startup.h"

int main(int argc, char** argv) {
    telmorax::platform::bindLibraries();
    return telmorax::app::runCli(std::vector<std::string>(argv + 1, argv + argc));
}
