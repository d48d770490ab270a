#pragma once

// The owner of a POSIX file descriptor (a file or a socket) for the native backends.

#include "core/scoped_handle.h"

#include <unistd.h>

namespace telmorax::platform {

// An open file descriptor, closed with close(2); -1 holds none.
struct DescriptorTraits {
    using Type = int;
    static Type none() noexcept { return -1; }
    static bool holds(Type fd) noexcept { return fd >= 0; }
    static void close(Type fd) noexcept { ::close(fd); }
};

// Owns one open file descriptor.
using FileDescriptor = ScopedHandle<DescriptorTraits>;

} // namespace telmorax::platform
