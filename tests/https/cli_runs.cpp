// telmorax-cli started as an admin's script starts it, for the end-to-end tests.

#include "cli_runs.h"

#include "files.h"
#include "https_fixture.h"
#include "platform/environment.h"
#include "platform/filesystem.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <gtest/gtest.h>
#include <vector>

namespace telmorax::testing {

// The local application data of the program's runs (XDG_STATE_HOME of its environment): the
// test's own.
std::string stateHome() {
    return platform::displayPath(testStateDirectory());
}

// The environment an admin's script would give the program against server: German, the test's
// own state, the test CA along PATH, no proxy of the machine's own (a case that wants one names
// it).
std::map<std::string, std::optional<std::string>> adminEnvironment(const std::string& server) {
    std::map<std::string, std::optional<std::string>> environment = {
        {"https_proxy", std::nullopt}, {"HTTPS_PROXY", std::nullopt},
        {"no_proxy", std::nullopt},    {"NO_PROXY", std::nullopt},
        {"LANG", "de_DE.UTF-8"},       {"TELMORAX_UPDATE_SERVER_ROOT", server},
        {"TELMORAX_START_JITTER", std::nullopt}};
    if (onWindows) {
        // Wine hands the variables of its Unix side on; the interface language is the user's.
        for (const char* name : {"LANGUAGE", "LOCALE", "LC_ALL", "LC_MESSAGES"}) {
            environment[name] = std::nullopt;
        }
        environment["LOCALAPPDATA"] = stateHome();
        environment["PATH"] = httpsFixture().caDirectory + ";" +
                              platform::environmentVariable("PATH").value_or("");
    } else {
        environment["XDG_STATE_HOME"] = stateHome();
        environment["PATH"] = httpsFixture().caDirectory + ":/usr/bin:/bin";
    }
    return environment;
}

// Returns the program with arguments (shell words) against server, its standard error into its
// output; launcher goes before it: "env" with its -u NAME, -C DIR and NAME=VALUE words changes the
// environment and the working directory, other words (for example setpriv, to run it as another
// user) start the program.
ChildProgram cliProgram(const std::string& program, const std::string& arguments,
                        const std::string& server, const std::string& launcher) {
    ChildProgram child;
    child.environment = adminEnvironment(server);
    child.errorIntoOutput = true;
    std::vector<std::string> words = shellWords(launcher);
    std::size_t at = 0;
    if (!words.empty() && words[0] == "env") {
        for (at = 1; at < words.size(); ++at) {
            if (words[at] == "-u" && at + 1 < words.size()) {
                child.environment[words[++at]] = std::nullopt;
            } else if (words[at] == "-C" && at + 1 < words.size()) {
                child.workingDirectory = utf8Path(words[++at]);
            } else if (words[at].find('=') != std::string::npos) {
                const std::size_t equals = words[at].find('=');
                child.environment[words[at].substr(0, equals)] = words[at].substr(equals + 1);
            } else {
                break;
            }
        }
    }
    words.erase(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(at));
    words.push_back(program);
    for (const std::string& word : shellWords(arguments)) {
        words.push_back(word);
    }
    child.program = utf8Path(words.front());
    child.arguments.assign(words.begin() + 1, words.end());
    return child;
}

// Returns the run's output as the program wrote it, without the carriage returns of Windows's
// text mode.
std::string outputOf(const ChildResult& result) {
    if (!onWindows) {
        return result.output;
    }
    std::string lines;
    for (const char c : result.output) {
        if (c != '\r') {
            lines += c;
        }
    }
    return lines;
}

// Waits for the program's end, at most five minutes (then kills it: exit code -1).
CliRun finished(ChildProcess& child) {
    std::optional<ChildResult> result = child.wait(std::chrono::minutes(5));
    if (!result) {
        child.send(ChildSignal::kill);
        result = child.wait(std::chrono::minutes(1));
        ADD_FAILURE() << "the program still ran after five minutes";
        return {-1, result ? outputOf(*result) : ""};
    }
    return {result->exitCode, outputOf(*result)};
}

int countLines(const std::string& text) {
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

std::vector<std::string> temporariesIn(const std::filesystem::path& directory) {
    std::vector<std::string> found;
    for (const auto& item : std::filesystem::recursive_directory_iterator(directory)) {
        if (platform::isTemporaryFileName(item.path().filename().string())) {
            found.push_back(item.path().string());
        }
    }
    return found;
}

std::string lineStarting(const std::string& text, const std::string& start) {
    const std::string lines = "\n" + text;
    const std::size_t at = lines.find("\n" + start);
    if (at == std::string::npos) {
        return "";
    }
    return lines.substr(at + 1, lines.find('\n', at + 1) - at - 1);
}

} // namespace telmorax::testing
