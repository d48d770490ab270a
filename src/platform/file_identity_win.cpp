// psapi.h needs windows.h before it.
// clang-format off
#include <windows.h>
#include <psapi.h>
// clang-format on

#include "platform/file_identity.h"
#include "platform/system_error.h"
#include "platform/wide_text_win.h"
#include "platform/win_handles.h"

#include <string>

namespace telmorax::platform {

namespace {

// Returns the identity of what is at path (a NUL-terminated wide string), or nothing. Only the
// attributes are asked for, which no other opener's sharing refuses; a directory opens only with
// backup semantics.
std::optional<FileIdentity> identityAt(const wchar_t* path) {
    const KernelHandle opened(CreateFileW(
        path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION information{};
    if (!opened.valid() || !GetFileInformationByHandle(opened.get(), &information)) {
        return std::nullopt;
    }
    return FileIdentity{information.dwVolumeSerialNumber,
                        (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) |
                            information.nFileIndexLow};
}

// Returns the path of a module of the running process as the loader names it; empty when the
// module is gone meanwhile.
std::wstring moduleFileName(HMODULE module) {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            GetModuleFileNameW(module, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length < buffer.size()) {
            buffer.resize(length);
            return buffer;
        }
        buffer.resize(buffer.size() * 2);
    }
}

} // namespace

std::optional<FileIdentity> fileIdentity(std::string_view path) noexcept {
    try {
        return path.empty() ? std::nullopt : identityAt(toWide(path).c_str());
    } catch (...) {
        return std::nullopt; // not UTF-8, or no memory
    }
}

std::vector<FileIdentity> loadedModuleIdentities() {
    std::vector<HMODULE> modules(64);
    for (;;) {
        DWORD needed = 0;
        if (!EnumProcessModules(GetCurrentProcess(), modules.data(),
                                static_cast<DWORD>(modules.size() * sizeof(HMODULE)), &needed)) {
            throw lastSystemError();
        }
        const std::size_t count = needed / sizeof(HMODULE);
        if (count <= modules.size()) {
            modules.resize(count);
            break;
        }
        modules.resize(count + 16); // modules loaded meanwhile
    }
    std::vector<FileIdentity> loaded;
    for (const HMODULE module : modules) {
        // Opened by the loader's name of it, whatever spelling that is (a short name when the
        // program was started by one).
        const std::wstring name = moduleFileName(module);
        if (name.empty()) {
            continue;
        }
        if (const std::optional<FileIdentity> identity = identityAt(name.c_str())) {
            loaded.push_back(*identity);
        }
    }
    return loaded;
}

} // namespace telmorax::platform
