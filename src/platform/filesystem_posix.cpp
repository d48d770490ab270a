#include "core/errors.h"
#include "core/paths.h"
#include "platform/filesystem.h"
#include "platform/system_error.h"

#include <atomic>
#include <cerrno>
#include <dirent.h>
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

bool isDirectory(std::string_view path) {
    struct stat info {};
    return !path.empty() && ::stat(toPosix(path).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

void createDirectories(std::string_view path) {
    if (path.empty() || isDirectory(path)) {
        return;
    }
    const std::string_view parent = directoryPart(path);
    if (!parent.empty() && parent != path) {
        createDirectories(parent);
    }
    if (::mkdir(toPosix(path).c_str(), 0777) != 0 && !(errno == EEXIST && isDirectory(path))) {
        throw lastSystemError();
    }
}

bool canOpenForAppend(std::string_view path) {
    const FileDescriptor file(::open(toPosix(path).c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
    return file.valid();
}

void replaceFile(std::string_view path, std::string_view content) {
    static std::atomic<unsigned> counter{0};
    const std::string target = toPosix(path);
    const std::string temporary = target + ".telmorax-" + std::to_string(::getpid()) + "-" +
                                  std::to_string(counter++) + ".tmp";
    {
        const FileDescriptor file(
            ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
        if (!file.valid()) {
            throw lastSystemError();
        }
        std::string_view rest = content;
        while (!rest.empty()) {
            const ssize_t written = ::write(file.get(), rest.data(), rest.size());
            if (written < 0 && errno == EINTR) {
                continue;
            }
            if (written <= 0) {
                const OSError error = written < 0 ? lastSystemError() : systemError(ENOSPC);
                ::unlink(temporary.c_str());
                throw error;
            }
            rest.remove_prefix(static_cast<std::size_t>(written));
        }
        if (::fsync(file.get()) != 0) {
            const OSError error = lastSystemError();
            ::unlink(temporary.c_str());
            throw error;
        }
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        const OSError error = lastSystemError();
        ::unlink(temporary.c_str());
        throw error;
    }
}

std::vector<std::string> listDirectory(std::string_view path) {
    std::vector<std::string> names;
    DIR* directory = ::opendir(toPosix(path).c_str());
    if (directory == nullptr) {
        return names;
    }
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(directory);
        if (entry == nullptr) {
            const int code = errno;
            ::closedir(directory);
            if (code != 0) {
                throw systemError(code);
            }
            return names;
        }
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
}

void deleteFile(std::string_view path) {
    if (::unlink(toPosix(path).c_str()) != 0) {
        const OSError error = lastSystemError();
        throw OSError(error.message() + "\nAdditional info: " + std::string(path), error.code());
    }
}

void clearReadOnly(std::string_view path) {
    struct stat info {};
    const std::string file = toPosix(path);
    if (::stat(file.c_str(), &info) != 0 || ::chmod(file.c_str(), info.st_mode | S_IWUSR) != 0) {
        throw lastSystemError();
    }
}

std::string displayPath(std::string_view path) {
    return toPosix(path);
}

} // namespace telmorax::platform
