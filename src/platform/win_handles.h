#pragma once

// RAII owners of the Win32 handles that the Windows backends use.

#include <windows.h>

namespace telmorax::platform {

// Owns a module loaded with LoadLibraryA.
class LibraryHandle {
public:
    LibraryHandle() noexcept = default;
    explicit LibraryHandle(HMODULE module) noexcept : module_(module) {}
    ~LibraryHandle() { reset(); }
    LibraryHandle(const LibraryHandle&) = delete;
    LibraryHandle& operator=(const LibraryHandle&) = delete;
    LibraryHandle(LibraryHandle&& other) noexcept : module_(other.module_) {
        other.module_ = nullptr;
    }
    LibraryHandle& operator=(LibraryHandle&& other) noexcept {
        if (this != &other) {
            reset();
            module_ = other.module_;
            other.module_ = nullptr;
        }
        return *this;
    }

    // Frees the module now (nothing when none is held).
    void reset() noexcept {
        if (module_ != nullptr) {
            FreeLibrary(module_);
            module_ = nullptr;
        }
    }

    // Returns the module handle (NULL when none is held).
    [[nodiscard]] HMODULE get() const noexcept { return module_; }

private:
    HMODULE module_ = nullptr;
};

// Owns a kernel object handle closed with CloseHandle (INVALID_HANDLE_VALUE and NULL hold none).
class KernelHandle {
public:
    explicit KernelHandle(HANDLE handle) noexcept : handle_(handle) {}
    ~KernelHandle() { reset(); }
    KernelHandle(const KernelHandle&) = delete;
    KernelHandle& operator=(const KernelHandle&) = delete;

    // Returns the handle.
    [[nodiscard]] HANDLE get() const noexcept { return handle_; }
    // Closes the handle now.
    void reset() noexcept {
        if (valid()) {
            CloseHandle(handle_);
        }
        handle_ = INVALID_HANDLE_VALUE;
    }
    // Returns true when a handle is held.
    [[nodiscard]] bool valid() const noexcept {
        return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr;
    }

private:
    HANDLE handle_;
};

} // namespace telmorax::platform
