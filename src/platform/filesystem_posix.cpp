#include "core/errors.h"
#include "core/paths.h"
#include "platform/filesystem.h"
#include "platform/system_error.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace telmorax::platform {
namespace {

// Owns one open file descriptor.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) noexcept : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    [[nodiscard]] int get() const noexcept { return fd_; }
    [[nodiscard]] bool valid() const noexcept { return fd_ >= 0; }

private:
    int fd_;
};

std::string toPosix(std::string_view path) {
    return withSeparators(path, '/');
}

} // namespace

std::string readWholeFile(std::string_view path) {
    const FileDescriptor file(::open(toPosix(path).c_str(), O_RDONLY | O_CLOEXEC));
    struct stat info {};
    if (!file.valid() || ::fstat(file.get(), &info) != 0 || S_ISDIR(info.st_mode)) {
        throw cannotOpen(path);
    }
    std::string content;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            throw cannotOpen(path);
        }
        if (got == 0) {
            return content;
        }
        content.append(buffer, static_cast<std::size_t>(got));
    }
}

std::string currentDirectory() {
    std::vector<char> buffer(4096);
    while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE) {
            throw lastSystemError();
        }
        buffer.resize(buffer.size() * 2);
    }
    return withSeparators(buffer.data(), '\\');
}

bool isFile(std::string_view path) {
    struct stat info {};
    return ::stat(toPosix(path).c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

std::string programPath() {
    std::vector<char> buffer(4096);
    for (;;) {
        const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length < 0) {
            throw lastSystemError();
        }
        if (static_cast<std::size_t>(length) < buffer.size()) {
            return withSeparators(std::string_view(buffer.data(), static_cast<std::size_t>(length)),
                                  '\\');
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::string displayPath(std::string_view path) {
    return toPosix(path);
}

} // namespace telmorax::platform
