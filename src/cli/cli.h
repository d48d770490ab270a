#pragma once

// The command-line front end of telmorax-cli; its entry points are cli_entry_win.cpp (wmain) and
// cli_entry_posix.cpp.

#include "veri/run_context.h"

#include <string>
#include <vector>

namespace telmorax::cli {

// Runs the command-line front end with its arguments (UTF-8, program name excluded) and context
// (whose sink takes the progress lines; its fetches' stop flag, when set, stops the run) and
// returns the exit code: 0 success, 1 failure (reported on standard error), 2 usage error, 3 files
// to update in a run that only checks, 4 another run of the directory going on, 130 stopped.
int runCli(const std::vector<std::string>& arguments, veri::RunContext& context);

// Returns the usage text of the command-line front end.
std::string cliUsage();

// Returns what --version prints, one line each: "telmorax-cli VERSION", "public key SHA-256: HEX"
// per public key of the context (in their order), "update server root: URL" (the one in force),
// "connect time-out (seconds): N", "stall time-out (seconds): N" (the executable's) and
// "only signed signature lists: yes|no", then each setting in force with its source in brackets:
// "update server root: URL (SOURCE)", "proxy: URL (SOURCE)" (redacted; "system setting
// (built-in)" when neither the environment nor the registry names one), "language: LL
// (SOURCE)" and "start jitter (seconds): N (SOURCE)". Raises ValueError when a key of the context
// cannot be read.
std::string cliVersionText(const veri::RunContext& context);

} // namespace telmorax::cli
