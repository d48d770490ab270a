#pragma once

// The owners of the Win32 handles that the Windows backends use.

#include "core/scoped_handle.h"

#include <windows.h>

namespace telmorax::platform {

// A module loaded with LoadLibrary, freed with FreeLibrary.
struct LibraryTraits {
    using Type = HMODULE;
    static Type none() noexcept { return nullptr; }
    static bool holds(Type module) noexcept { return module != nullptr; }
    static void close(Type module) noexcept { FreeLibrary(module); }
};

// A kernel object handle closed with CloseHandle (INVALID_HANDLE_VALUE and NULL hold none).
struct KernelHandleTraits {
    using Type = HANDLE;
    static Type none() noexcept { return INVALID_HANDLE_VALUE; }
    static bool holds(Type handle) noexcept {
        return handle != INVALID_HANDLE_VALUE && handle != nullptr;
    }
    static void close(Type handle) noexcept { CloseHandle(handle); }
};

// Owns a module loaded with LoadLibraryA.
using LibraryHandle = ScopedHandle<LibraryTraits>;
// Owns a kernel object handle.
using KernelHandle = ScopedHandle<KernelHandleTraits>;

} // namespace telmorax::platform
