#include "platform/file_lock.h"

#include "core/paths.h"
#include "platform/descriptor_posix.h"
#include "platform/filesystem.h"
#include "platform/system_error.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <thread>

namespace telmorax::platform {

// flock, not fcntl locks: those belong to the process, so two threads would not exclude each
// other, and any close of the file by the process would drop them.
struct FileLock::Held {
    FileDescriptor file;
};

FileLock::FileLock(std::unique_ptr<Held> held) noexcept : held_(std::move(held)) {}
FileLock::FileLock(FileLock&&) noexcept = default;
FileLock& FileLock::operator=(FileLock&&) noexcept = default;
FileLock::~FileLock() = default; // closing the descriptor releases the lock

std::optional<FileLock> lockFile(std::string_view path, std::chrono::milliseconds wait) {
    const std::string_view directory = directoryPart(path);
    if (!directory.empty()) {
        createDirectories(directory);
    }
    auto held = std::make_unique<FileLock::Held>();
    held->file.reset(
        ::open(withSeparators(path, '/').c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    if (!held->file.valid()) {
        throw lastSystemError();
    }
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        if (::flock(held->file.get(), LOCK_EX | LOCK_NB) == 0) {
            return FileLock(std::move(held));
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            throw lastSystemError();
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

} // namespace telmorax::platform
