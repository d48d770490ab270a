#include "platform/library_binding_win.h"

namespace telmorax::platform {
namespace {

constexpr const char* badFormatNote = "\n(bad format; library may be wrong architecture)";

} // namespace

LibraryHandle loadLibrary(const char* name) {
    return loadFirstLibrary({name}, name);
}

LibraryHandle loadFirstLibrary(std::initializer_list<const char*> names, const char* pattern) {
    bool badFormat = false;
    DWORD lastCode = 0;
    for (const char* name : names) {
        if (HMODULE module = LoadLibraryA(name)) {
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
