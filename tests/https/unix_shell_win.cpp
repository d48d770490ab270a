#include "unix_shell.h"

#include "files.h"
#include "wine_unix_win.h"

#include <stdexcept>
#include <string>
#include <windows.h>

namespace telmorax::testing {

std::string unixPathOf(const std::filesystem::path& path) {
    const auto unix = wineUnixPath(path);
    if (!unix) {
        throw std::runtime_error("not under Wine: no Unix path for " + path.string());
    }
    return *unix;
}

std::string programWords(const std::filesystem::path& program) {
    return "wine '" + unixPathOf(program) + "'";
}

int runUnixScript(const std::string& text, const std::filesystem::path& directory) {
    // Wine does not wait for a Unix process: the script leaves its exit code in a file, written
    // whole by a rename, which the test waits for.
    const std::filesystem::path script = directory / "run.sh";
    const std::filesystem::path exitFile = directory / "exit-code.txt";
    std::filesystem::remove(exitFile);
    const std::string unixExit = unixPathOf(exitFile);
    writeFile(script, "( " + text + "\n)\necho $? >'" + unixExit + ".part'\nmv '" + unixExit +
                          ".part' '" + unixExit + "'\n");
    const auto ended = [&] { return std::filesystem::exists(exitFile); };
    if (!runUnixUntil("/bin/sh " + unixPathOf(script), ended)) {
        for (int i = 0; i < 1150 && !ended(); ++i) { // two minutes in all
            Sleep(100);
        }
    }
    if (!ended()) {
        return -1;
    }
    try {
        return std::stoi(readFile(exitFile));
    } catch (const std::exception&) {
        return -1;
    }
}

} // namespace telmorax::testing
