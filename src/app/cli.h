#pragma once

#include <string>
#include <vector>

namespace telmorax::app {

// Runs the command-line front end with its arguments (UTF-8, program name excluded) and returns
// the exit code: 0 success, 1 failure (reported on standard error), 2 usage error.
int runCli(const std::vector<std::string>& arguments);

// Returns the usage text of the command-line front end.
std::string cliUsage();

} // namespace telmorax::app
