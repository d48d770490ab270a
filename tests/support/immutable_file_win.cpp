/*
 * Makes a file immutable from a Windows program under Wine: the path is translated to its Unix
 * form, the Unix chattr is started, and the file is then probed until the flag shows. Success is
 * judged by that effect, not by an exit code. The constructor turns a failure into an exception,
 * while the destructor lets it pass.
 */
#include "immutable_file.h"

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <windows.h>

namespace telmorax::testing {
namespace {

// Returns the Unix path of a Windows path through Wine's own export of kernel32.
std::string unixPath(const std::filesystem::path& path) {
    using ToUnix = char* (*)(const wchar_t*);
    // Looked up at run time because only Wine exports this function; Windows itself gives null
    // here.
    const auto toUnix = reinterpret_cast<ToUnix>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32"), "wine_get_unix_file_name")));
    if (toUnix == nullptr) {
        throw std::runtime_error("not running under Wine: no chattr for " + path.string());
    }
    char* text = toUnix(path.wstring().c_str());
    if (text == nullptr) {
        throw std::runtime_error("no Unix path for " + path.string());
    }
    std::string result = text;
    // The text comes from the process heap and belongs to the caller, so it is freed once copied.
    HeapFree(GetProcessHeap(), 0, text);
    return result;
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
    std::wstring command = L"/usr/bin/chattr ";
    for (const char c : std::string(flag) + " " + unixPath(path)) {
        command += static_cast<wchar_t>(static_cast<unsigned char>(c));
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // CreateProcessW may write into the command line, so it gets the string's own buffer.
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
        return false;
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    const bool wantWritable = flag[0] == '-';
    // At most 200 waits of 25 ms, about five seconds, before giving up.
    for (int i = 0; i < 200; ++i) {
        if (writable(path) == wantWritable) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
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
