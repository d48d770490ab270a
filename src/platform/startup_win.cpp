#include "platform/bound_functions_win.h"
#include "platform/console.h"
#include "platform/library_binding_win.h"
#include "platform/startup.h"

namespace telmorax::platform {
namespace {

struct Bindings {
    LibraryHandle advapi32;
    LibraryHandle kernel32;
    RegistryFunctions registry;
    TextFunctions text;
    ConsoleFunctions console;
};

Bindings& bindings() noexcept {
    // Built at first use and kept until the program ends, so the references handed out stay valid.
    static Bindings instance;
    return instance;
}

void ensureLoaded(LibraryHandle& library, const char* name) {
    // A library that is already held is not loaded again when bindLibraries is repeated.
    if (library.get() == nullptr) {
        library = loadLibrary(name);
    }
}

} // namespace

const RegistryFunctions& registryFunctions() noexcept {
    return bindings().registry;
}

const TextFunctions& textFunctions() noexcept {
    return bindings().text;
}

const ConsoleFunctions& consoleFunctions() noexcept {
    return bindings().console;
}

void bindLibraries() {
    restrictLibrarySearch();
    Bindings& b = bindings();
    ensureLoaded(b.advapi32, "Advapi32.dll");
    bindFunction(b.advapi32, "RegGetValueW", b.registry.getValue);
    bindFunction(b.advapi32, "RegOpenKeyExW", b.registry.openKey);
    bindFunction(b.advapi32, "RegCloseKey", b.registry.closeKey);
    ensureLoaded(b.kernel32, "kernel32");
    bindFunction(b.kernel32, "WideCharToMultiByte", b.text.wideCharToMultiByte);

    bindOpenSsl();

    bindFunction(b.kernel32, "GetStdHandle", b.console.getStdHandle);
    bindFunction(b.kernel32, "DuplicateHandle", b.console.duplicateHandle);
    bindFunction(b.kernel32, "GetConsoleScreenBufferInfo", b.console.getConsoleScreenBufferInfo);
    bindFunction(b.kernel32, "SetConsoleTextAttribute", b.console.setConsoleTextAttribute);
    bindFunction(b.kernel32, "WriteConsoleW", b.console.writeConsoleW);
    useStandardStreamWriter(&writeStandardStream);
}

} // namespace telmorax::platform
