#pragma once

// Loading libraries and binding their functions by name in the Windows build.

#include "core/errors.h"
#include "platform/win_handles.h"

#include <initializer_list>
#include <string>

namespace telmorax::platform {

// Makes the process look for libraries in the program's own directory and System32 only (never
// the current directory or PATH), where the system offers SetDefaultDllDirectories.
void restrictLibrarySearch() noexcept;

// Returns the library loaded with LoadLibraryExA from the program's own directory or System32
// (never the current directory or PATH); raises LibraryError "could not load: " + name
// (with "\n(bad format; library may be wrong architecture)" when Windows reports
// ERROR_BAD_EXE_FORMAT).
LibraryHandle loadLibrary(const char* name);

// Returns the first of the libraries that loads; raises LibraryError "could not load: " +
// pattern when none does (with the bad-format note when a candidate had the wrong architecture).
LibraryHandle loadFirstLibrary(std::initializer_list<const char*> names, const char* pattern);

// Returns the address of a function of the library; raises LibraryError "could not import: " +
// name when the library lacks it.
FARPROC importFunction(const LibraryHandle& library, const char* name);

// Binds target to the function `name` of the library; raises as importFunction.
template <typename Function>
void bindFunction(const LibraryHandle& library, const char* name, Function& target) {
    target = reinterpret_cast<Function>(reinterpret_cast<void*>(importFunction(library, name)));
}

// A system library bound at its first use, so that a system without it still starts: the
// library, its functions, and why the binding failed (empty when it held).
template <typename Functions>
struct LazyLibrary {
    LibraryHandle library;
    Functions functions;
    std::string failure;

    // Returns whether the library and all its functions were bound.
    bool bound() const noexcept { return failure.empty(); }
};

// Returns the library `name` loaded and its functions bound by bindAll(library, functions);
// never throws: a failure to load or to import is kept as the binding's failure.
template <typename Functions, typename BindAll>
LazyLibrary<Functions> bindLazyLibrary(const char* name, BindAll bindAll) noexcept {
    LazyLibrary<Functions> binding;
    try {
        binding.library = loadLibrary(name);
        bindAll(binding.library, binding.functions);
    } catch (const Error& error) {
        binding.failure = error.message();
    } catch (...) {
        binding.failure = std::string("could not load: ") + name;
    }
    return binding;
}

// Binds the OpenSSL libraries and their required functions (part of bindLibraries).
void bindOpenSsl();

} // namespace telmorax::platform
