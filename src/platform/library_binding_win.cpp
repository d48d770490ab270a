#include "platform/library_binding_win.h"

namespace telmorax::platform {
namespace {

constexpr const char* badFormatNote = "\n(bad format; library may be wrong architecture)";

// Where libraries are looked for: the program's own directory and System32, never the current
// directory or PATH (values of the Windows SDK, spelled out for older headers).
constexpr DWORD searchApplicationDirectory = 0x00000200; // LOAD_LIBRARY_SEARCH_APPLICATION_DIR
constexpr DWORD searchSystem32 = 0x00000800;             // LOAD_LIBRARY_SEARCH_SYSTEM32
constexpr DWORD safeSearch = searchApplicationDirectory | searchSystem32;

} // namespace

void restrictLibrarySearch() noexcept {
    // SetDefaultDllDirectories (Windows 8, or Windows 7 with KB2533623) also covers the libraries
    // that other libraries load; where it is missing, each load below still names the flags.
    using SetDefault = BOOL(WINAPI*)(DWORD);
    if (const HMODULE kernel = GetModuleHandleW(L"kernel32.dll")) {
        if (const auto setDefault = reinterpret_cast<SetDefault>(
                reinterpret_cast<void*>(GetProcAddress(kernel, "SetDefaultDllDirectories")))) {
            setDefault(safeSearch);
        }
    }
}

LibraryHandle loadLibrary(const char* name) {
    return loadFirstLibrary({name}, name);
}

LibraryHandle loadFirstLibrary(std::initializer_list<const char*> names, const char* pattern) {
    bool badFormat = false;
    DWORD lastCode = 0;
    for (const char* name : names) {
        if (HMODULE module = LoadLibraryExA(name, nullptr, safeSearch)) {
            return LibraryHandle(module);
        }
        lastCode = GetLastError();
        badFormat = badFormat || lastCode == ERROR_BAD_EXE_FORMAT;
    }
    std::string message = std::string("could not load: ") + pattern;
    if (badFormat) {
        message += badFormatNote;
    }
    throw LibraryError(message, static_cast<long>(lastCode));
}

FARPROC importFunction(const LibraryHandle& library, const char* name) {
    FARPROC address = GetProcAddress(library.get(), name);
    if (address == nullptr) {
        const DWORD code = GetLastError();
        throw LibraryError(std::string("could not import: ") + name, static_cast<long>(code));
    }
    return address;
}

} // namespace telmorax::platform
