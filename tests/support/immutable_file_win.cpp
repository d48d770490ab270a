#include "immutable_file.h"
#include "wine_unix_win.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <windows.h>

namespace telmorax::testing {
namespace {

// Returns the Unix path of a Windows path; throws std::runtime_error outside Wine.
std::string unixPath(const std::filesystem::path& path) {
    const std::optional<std::string> unix = wineUnixPath(path);
    if (!unix) {
        throw std::runtime_error("not running under Wine: no chattr for " + path.string());
    }
    return *unix;
}

bool writable(const std::filesystem::path& path) {
    // Opening for append asks for write access without changing the content. OPEN_EXISTING creates
    // nothing, so a missing file counts as not writable.
    const HANDLE file =
        CreateFileW(path.wstring().c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    CloseHandle(file);
    return true;
}

// Starts the Unix chattr through Wine and waits (Wine does not wait for a Unix process) until
// the file's writability is what the flag makes it.
bool chattr(const char* flag, const std::filesystem::path& path) {
    const bool wantWritable = flag[0] == '-';
    return runUnixUntil("/usr/bin/chattr " + std::string(flag) + " " + unixPath(path),
                        [&] { return writable(path) == wantWritable; });
}

} // namespace

ImmutableFile::ImmutableFile(std::filesystem::path path) : path_(std::move(path)) {
    if (!chattr("+i", path_)) {
        throw std::runtime_error("chattr +i failed on " + path_.string());
    }
}

ImmutableFile::~ImmutableFile() {
    // The path translation can throw, and an exception leaving a destructor would end the program.
    try {
        chattr("-i", path_);
    } catch (const std::exception&) {
    }
}

} // namespace telmorax::testing
