#pragma once

// telmorax-cli started as an admin's script starts it, for the end-to-end tests: the environment
// of such a script against a server root, the program's command line and its finished run.

#include "child_process.h"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace telmorax::testing {

#ifdef _WIN32
inline constexpr bool onWindows = true;
#else
inline constexpr bool onWindows = false;
#endif

// Returns the local application data of the program's runs (XDG_STATE_HOME of its environment
// natively, LOCALAPPDATA under Wine): the test's own.
std::string stateHome();

// Returns the environment an admin's script would give the program against server: German, the
// test's own state, the test CA along PATH, no proxy of the machine's own (a case that wants one
// names it).
std::map<std::string, std::optional<std::string>> adminEnvironment(const std::string& server);

// Returns the program with arguments (shell words) against server, its standard error into its
// output; launcher goes before it: "env" with its -u NAME, -C DIR and NAME=VALUE words changes the
// environment and the working directory, other words (for example setpriv, to run it as another
// user) start the program.
ChildProgram cliProgram(const std::string& program, const std::string& arguments,
                        const std::string& server, const std::string& launcher = "");

// The end of the cause line of a refused connection: the system's own text, which Windows ends
// with a full stop.
inline const std::string connectionRefused =
    onWindows ? "Connection refused.\n" : "Connection refused\n";

// How a run of the program ended: its exit code (-1 when it had to be killed) and its output.
struct CliRun {
    int exitCode = -1;
    std::string output;
};

// Returns the run's output as the program wrote it, without the carriage returns of Windows's
// text mode.
std::string outputOf(const ChildResult& result);

// Returns the run once the program has ended, waiting at most five minutes (then it is killed,
// the test fails and the exit code is -1).
CliRun finished(ChildProcess& child);

// Returns the number of line feeds in text.
int countLines(const std::string& text);

// Returns the names below directory that are the program's temporary files.
std::vector<std::string> temporariesIn(const std::filesystem::path& directory);

// Returns the line of text that begins with start (without its line feed), or "".
std::string lineStarting(const std::string& text, const std::string& start);

} // namespace telmorax::testing
