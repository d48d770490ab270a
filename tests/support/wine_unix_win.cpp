#include "wine_unix_win.h"

#include <chrono>
#include <stdexcept>
#include <thread>
#include <windows.h>

namespace telmorax::testing {

std::optional<std::string> wineUnixPath(const std::filesystem::path& path) {
    using ToUnix = char* (*)(const wchar_t*);
    const auto toUnix = reinterpret_cast<ToUnix>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32"), "wine_get_unix_file_name")));
    if (toUnix == nullptr) {
        return std::nullopt;
    }
    char* text = toUnix(path.wstring().c_str());
    if (text == nullptr) {
        throw std::runtime_error("no Unix path for " + path.string());
    }
    std::string result = text;
    HeapFree(GetProcessHeap(), 0, text);
    return result;
}

bool runUnixUntil(const std::string& command, const std::function<bool()>& done) {
    std::wstring wide;
    for (const char c : command) {
        wide += static_cast<wchar_t>(static_cast<unsigned char>(c));
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, wide.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
        return false;
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    for (int i = 0; i < 200 && !done(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return done();
}

} // namespace telmorax::testing
