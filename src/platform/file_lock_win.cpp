/*
 * Takes an exclusive lock on one byte of a lock file and hands the open handle to the returned
 * FileLock, which holds the lock as long as it holds the handle. Waiting is done by trying again
 * until a deadline.
 */
#include "platform/file_lock.h"

#include "core/paths.h"
#include "platform/filesystem.h"
#include "platform/system_error.h"
#include "platform/wide_text_win.h"
#include "platform/win_handles.h"

#include <thread>
#include <windows.h>

namespace telmorax::platform {

struct FileLock::Held {
    KernelHandle file;
};

FileLock::FileLock(std::unique_ptr<Held> held) noexcept : held_(std::move(held)) {}
// The moves and the destructor are defined here because unique_ptr needs the complete Held to
// delete it.
FileLock::FileLock(FileLock&&) noexcept = default;
FileLock& FileLock::operator=(FileLock&&) noexcept = default;
FileLock::~FileLock() = default; // closing the handle releases the lock

std::optional<FileLock> lockFile(std::string_view path, std::chrono::milliseconds wait) {
    const std::string_view directory = directoryPart(path);
    if (!directory.empty()) {
        createDirectories(directory);
    }
    auto held = std::make_unique<FileLock::Held>();
    // Full sharing lets a second holder open the file and wait at LockFileEx; without it this call
    // would fail with a sharing violation and raise at once.
    held->file.reset(CreateFileW(toWide(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!held->file.valid()) {
        throw lastSystemError();
    }
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        OVERLAPPED whole{};
        if (LockFileEx(held->file.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0,
                       1, 0, &whole)) {
            return FileLock(std::move(held));
        }
        // Only a lock violation means that another holder has the byte; other errors end the wait.
        if (const DWORD code = GetLastError(); code != ERROR_LOCK_VIOLATION) {
            throw systemError(static_cast<long>(code));
        }
        // Tested after an attempt, so a wait of zero still tries once.
        if (std::chrono::steady_clock::now() >= deadline) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

} // namespace telmorax::platform
