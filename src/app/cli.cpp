#include "app/cli.h"

#include "allplan/allplan.h"
#include "core/errors.h"
#include "core/standard_streams.h"
#include "platform/filesystem.h"

namespace telmorax::app {
namespace {

// Lists each supported version found with its private and office directory, tab-separated.
int listVersions() {
    int exitCode = 0;
    for (const std::string& version : allplan::findAllplanVersions()) {
        try {
            const allplan::AllplanTargets targets = allplan::allplanTargets(version);
            writeStandardOutput(version + "\t" + platform::displayPath(targets.privateDir) + "\t" +
                                platform::displayPath(targets.officeDir) + "\n");
        } catch (const IOError& error) {
            writeStandardError("telmorax-cli: " + version + ": " + error.message() + "\n");
            exitCode = 1;
        }
    }
    return exitCode;
}

} // namespace

std::string cliUsage() {
    return "usage: telmorax-cli versions\n"
           "       telmorax-cli --help\n"
           "\n"
           "versions  list the supported Allplan versions found on this machine, one line each:\n"
           "          version, private directory and office directory, separated by tabs\n"
           "          (a directory that cannot be determined is left empty)\n";
}

int runCli(const std::vector<std::string>& arguments) {
    if (arguments.size() == 1 && (arguments[0] == "--help" || arguments[0] == "-h")) {
        writeStandardOutput(cliUsage());
        return 0;
    }
    if (arguments.size() != 1 || arguments[0] != "versions") {
        writeStandardError(cliUsage());
        return 2;
    }
    try {
        return listVersions();
    } catch (const Error& error) {
        writeStandardError("telmorax-cli: " + error.message() + "\n");
        return 1;
    }
}

} // namespace telmorax::app
