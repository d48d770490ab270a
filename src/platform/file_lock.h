#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string_view>

namespace telmorax::platform {

// An exclusive lock on a lock file, held until the object goes or the process ends (the system
// releases it then, also after a crash or a kill). Two holders exclude each other whether they
// are processes or threads of one process. The lock file itself stays.
class FileLock {
public:
    struct Held;
    explicit FileLock(std::unique_ptr<Held> held) noexcept;
    FileLock(FileLock&&) noexcept;
    FileLock& operator=(FileLock&&) noexcept;
    ~FileLock();

private:
    std::unique_ptr<Held> held_;
};

// Returns the lock of the file at path (created when missing, with its directory), waiting at
// most wait while another holder has it; nothing when it is still held after the wait. Raises
// OSError when the file cannot be created or opened.
std::optional<FileLock> lockFile(std::string_view path, std::chrono::milliseconds wait);

} // namespace telmorax::platform
