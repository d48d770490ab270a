#include "unix_shell.h"

#include "files.h"
#include "platform/filesystem.h"

#include <cstdlib>
#include <sys/wait.h>

namespace telmorax::testing {

std::string unixPathOf(const std::filesystem::path& path) {
    return path.string();
}

std::string programWords(const std::filesystem::path& program) {
    return "'" + program.string() + "'";
}

int runUnixScript(const std::string& text, const std::filesystem::path& directory) {
    const std::filesystem::path script = directory / "run.sh";
    writeFile(script, text);
    const std::string line = "timeout 120 /bin/sh '" + script.string() + "'";
    const int status = std::system(line.c_str());
    return WIFEXITED(status) && WEXITSTATUS(status) != 124 ? WEXITSTATUS(status) : -1;
}

} // namespace telmorax::testing
