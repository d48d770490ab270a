#pragma once

// The one owner of C handles: a file descriptor, a Win32 handle, an OpenSSL object. What differs
// between them is said by a traits type.
// Every file descriptor, Win32 handle, socket, address list and OpenSSL object of the program is
// owned by it.

#include <utility>

namespace telmorax {

// Owns one C handle and closes it through Traits, which gives
//   using Type = ...;                         the handle type,
//   static Type none() noexcept;              the value that holds nothing,
//   static bool holds(Type) noexcept;         whether a value is a handle to close,
//   static void close(Type) noexcept;         the release (its errors are not reported).
// Copying is deleted; a move hands the handle over and leaves none behind; the destructor closes
// and never throws.
template <typename Traits> class ScopedHandle {
public:
    using Type = typename Traits::Type;

    // Holds nothing.
    ScopedHandle() noexcept : handle_(Traits::none()) {}
    // Takes handle over (none() for nothing).
    explicit ScopedHandle(Type handle) noexcept : handle_(handle) {}
    ~ScopedHandle() { reset(); }
    ScopedHandle(const ScopedHandle&) = delete;
    ScopedHandle& operator=(const ScopedHandle&) = delete;
    ScopedHandle(ScopedHandle&& other) noexcept : handle_(other.release()) {}
    ScopedHandle& operator=(ScopedHandle&& other) noexcept {
        if (this != &other) {
            reset(other.release());
        }
        return *this;
    }

    // Returns the handle (none() when nothing is held).
    [[nodiscard]] Type get() const noexcept { return handle_; }
    // Returns true when a handle is held.
    [[nodiscard]] bool valid() const noexcept { return Traits::holds(handle_); }
    // Gives up ownership and returns the handle (none() when nothing was held).
    [[nodiscard]] Type release() noexcept { return std::exchange(handle_, Traits::none()); }
    // Closes the handle held, if any, and takes handle over.
    void reset(Type handle = Traits::none()) noexcept {
        const Type old = std::exchange(handle_, handle);
        if (Traits::holds(old)) {
            Traits::close(old);
        }
    }

private:
    Type handle_;
};

// The traits of a handle that is a pointer, nullptr holding nothing, closed by Close.
template <typename Pointer, void (*Close)(Pointer) noexcept> struct PointerHandleTraits {
    using Type = Pointer;
    static Type none() noexcept { return nullptr; }
    static bool holds(Type handle) noexcept { return handle != nullptr; }
    static void close(Type handle) noexcept { Close(handle); }
};

} // namespace telmorax
