#include "platform/startup.h"

#include "core/errors.h"
#include "platform/bound_functions_win.h"
#include "platform/win_handles.h"

#include <string>

namespace telmorax::platform {
namespace {

struct Bindings {
    LibraryHandle advapi32;
    LibraryHandle kernel32;
    RegistryFunctions registry;
    TextFunctions text;
};

Bindings& bindings() noexcept {
    static Bindings instance;
    return instance;
}

LibraryHandle loadLibrary(const char* name) {
    HMODULE module = LoadLibraryA(name);
    if (module == nullptr) {
        const DWORD code = GetLastError();
        std::string message = "could not load: ";
        message += name;
        if (code == ERROR_BAD_EXE_FORMAT) {
            message += "\n(bad format; library may be wrong architecture)";
        }
        throw LibraryError(message, static_cast<long>(code));
    }
    return LibraryHandle(module);
}

template <typename Function>
void bind(const LibraryHandle& library, const char* name, Function& target) {
    FARPROC address = GetProcAddress(library.get(), name);
    if (address == nullptr) {
        const DWORD code = GetLastError();
        throw LibraryError(std::string("could not import: ") + name, static_cast<long>(code));
    }
    target = reinterpret_cast<Function>(reinterpret_cast<void*>(address));
}

} // namespace

const RegistryFunctions& registryFunctions() noexcept { return bindings().registry; }

const TextFunctions& textFunctions() noexcept { return bindings().text; }

void bindLibraries() {
    Bindings& b = bindings();
    if (b.advapi32.get() == nullptr) {
        b.advapi32 = loadLibrary("Advapi32.dll");
    }
    bind(b.advapi32, "RegGetValueW", b.registry.getValue);
    bind(b.advapi32, "RegOpenKeyExW", b.registry.openKey);
    bind(b.advapi32, "RegCloseKey", b.registry.closeKey);
    if (b.kernel32.get() == nullptr) {
        b.kernel32 = loadLibrary("kernel32");
    }
    bind(b.kernel32, "WideCharToMultiByte", b.text.wideCharToMultiByte);
}

} // namespace telmorax::platform
