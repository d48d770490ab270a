/*
 * Carries out the file system calls of the platform layer with POSIX system calls, in two groups:
 * functions that the rest of the program calls directly, and the backend primitives for writing,
 * renaming and process checks. Paths arrive in the core's form and pass through toPosix just
 * before a system call; the paths found by currentDirectory and programPath are turned back to
 * backslashes. Failures mostly become exceptions built from errno, so errno has to be read before
 * another call can change it. An OutputFile must be opened before it is written, and written
 * before it is closed; its destructor closes what is still open.
 */
#include "core/errors.h"
#include "core/paths.h"
#include "platform/descriptor_posix.h"
#include "platform/filesystem.h"
#include "platform/filesystem_backend.h"
#include "platform/system_error.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace telmorax::platform {
namespace {

std::string toPosix(std::string_view path) {
    return withSeparators(path, '/');
}

} // namespace

// The type check uses fstat on the open descriptor, not the path, so the file checked is the very
// one read even if the name is replaced meanwhile.
void readFileInPieces(std::string_view path, const std::function<void(std::string_view)>& piece) {
    // Opened without waiting (a FIFO would wait for a writer); only a regular file is read.
    const FileDescriptor file(::open(toPosix(path).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat info {};
    if (!file.valid() || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        throw cannotOpen(path);
    }
    // Only the opening had to be non-blocking; the flag is cleared here so that the reads below
    // wait for data in the ordinary way.
    const int flags = ::fcntl(file.get(), F_GETFL);
    if (flags < 0 || ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        throw cannotOpen(path);
    }
    std::vector<char> buffer(readPieceBytes);
    for (;;) {
        const ssize_t got = ::read(file.get(), buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            throw cannotOpen(path);
        }
        if (got == 0) {
            return;
        }
        // Passes on only the bytes that this read returned: a file of 2,500,000 bytes typically
        // arrives as 1,048,576, 1,048,576 and 402,848. An empty file never reaches this call.
        piece(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
    }
}

std::string currentDirectory() {
    std::vector<char> buffer(4096);
    // ERANGE means that the path did not fit, so the buffer doubles (4096, 8192, ...) until it
    // does; any other error is final.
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
    return ::stat(toPosix(path).c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool pathExists(std::string_view path) noexcept {
    try {
        struct stat info {};
        // lstat looks at the link itself, so a link whose target is gone still counts as present.
        return !path.empty() && ::lstat(toPosix(path).c_str(), &info) == 0;
    } catch (...) {
        return false;
    }
}

std::string programPath() {
    std::vector<char> buffer(4096);
    for (;;) {
        const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length < 0) {
            throw lastSystemError();
        }
        // readlink cuts a long path silently and adds no terminating zero. A length equal to the
        // buffer size may therefore be a cut path, and the call is repeated with twice the room.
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

// Without O_CREAT a missing file gives false and is not created. A FIFO that has no reader also
// gives false, since its non-blocking open for writing fails.
bool canOpenForAppend(std::string_view path) {
    // Without waiting: a FIFO would wait for a reader.
    const FileDescriptor file(
        ::open(toPosix(path).c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NONBLOCK));
    return file.valid();
}

std::vector<std::string> listDirectory(std::string_view path) {
    std::vector<std::string> names;
    DIR* directory = ::opendir(toPosix(path).c_str());
    if (directory == nullptr) {
        return names;
    }
    for (;;) {
        // readdir returns null both at the end and on an error; only an errno cleared beforehand
        // tells the two apart.
        errno = 0;
        const dirent* entry = ::readdir(directory);
        if (entry == nullptr) {
            // Saved first because closedir may change errno.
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
    // Adds just the owner's write bit and keeps the other permissions: 0444 becomes 0644.
    if (::stat(file.c_str(), &info) != 0 || ::chmod(file.c_str(), info.st_mode | S_IWUSR) != 0) {
        throw lastSystemError();
    }
}

std::string displayPath(std::string_view path) {
    return toPosix(path);
}

void appendToFile(std::string_view path, std::string_view bytes) {
    const FileDescriptor file(
        ::open(toPosix(path).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
    if (!file.valid()) {
        throw lastSystemError();
    }
    // One write may take only part of the bytes, so the rest is offered again. A result of zero is
    // raised as a full disk, as repeating it could loop forever.
    while (!bytes.empty()) {
        const ssize_t written = ::write(file.get(), bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            throw written < 0 ? lastSystemError() : systemError(ENOSPC);
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

std::optional<std::uint64_t> fileSize(std::string_view path) {
    struct stat info {};
    if (::stat(toPosix(path).c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(info.st_size);
}

namespace backend {

OutputFile::~OutputFile() {
    if (handle_ >= 0) {
        ::close(static_cast<int>(handle_));
    }
}

void OutputFile::open(std::string_view path, bool exclusive) {
    // O_EXCL makes the open fail when the name is taken, even by a link; O_TRUNC empties an
    // existing file instead.
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (exclusive ? O_EXCL : O_TRUNC);
    const int fd = ::open(toPosix(path).c_str(), flags, 0644);
    if (fd < 0) {
        throw lastSystemError();
    }
    handle_ = fd;
}

void OutputFile::write(std::string_view content) {
    const int fd = static_cast<int>(handle_);
    while (!content.empty()) {
        const ssize_t written = ::write(fd, content.data(), content.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            throw written < 0 ? lastSystemError() : systemError(ENOSPC);
        }
        content.remove_prefix(static_cast<std::size_t>(written));
    }
}

void OutputFile::flushAndClose() {
    // When the flush fails, the handle stays set and the destructor closes it.
    if (::fsync(static_cast<int>(handle_)) != 0) {
        throw lastSystemError();
    }
    close();
}

void OutputFile::close() {
    const int fd = static_cast<int>(handle_);
    // Cleared before the close, so that the destructor does not close the same number again after
    // a failure, when it may already belong to another file.
    handle_ = -1;
    if (::close(fd) != 0) {
        throw lastSystemError();
    }
}

unsigned long currentProcessId() noexcept {
    return static_cast<unsigned long>(::getpid());
}

void moveReplacing(std::string_view from, std::string_view to) {
    if (::rename(toPosix(from).c_str(), toPosix(to).c_str()) != 0) {
        throw lastSystemError();
    }
}

void moveNoReplace(std::string_view from, std::string_view to) {
    // A hard link fails when the name is taken; the old name then goes. (Both on one volume.)
    if (::link(toPosix(from).c_str(), toPosix(to).c_str()) != 0) {
        throw lastSystemError();
    }
    if (::unlink(toPosix(from).c_str()) != 0) {
        // The error is taken before the second unlink can overwrite errno. That unlink removes the
        // new name again, leaving the file under its old one.
        const OSError error = lastSystemError();
        ::unlink(toPosix(to).c_str());
        throw error;
    }
}

bool existsAsNonFile(std::string_view path) noexcept {
    struct stat info {};
    return ::stat(toPosix(path).c_str(), &info) == 0 && !S_ISREG(info.st_mode);
}

bool processRunning(unsigned long processId) noexcept {
    // kill treats 0 and negative numbers as process groups, and a value above 0x7FFFFFFF would
    // turn negative in a 32-bit pid_t.
    if (processId == 0 || processId > 0x7FFFFFFFul) {
        return false;
    }
    // Signal 0 only tests for existence and sends nothing; EPERM means that the process exists but
    // belongs to someone else.
    return ::kill(static_cast<pid_t>(processId), 0) == 0 || errno == EPERM;
}

bool makeDirectory(std::string_view path) {
    if (::mkdir(toPosix(path).c_str(), 0777) == 0) {
        return true;
    }
    // Kept because the stat inside isDirectory may change errno. EEXIST also arises when a file
    // has the name, and that case raises.
    const int code = errno;
    if (code == EEXIST && isDirectory(path)) {
        return false;
    }
    throw systemError(code);
}

void removeEmptyDirectory(std::string_view path) noexcept {
    ::rmdir(toPosix(path).c_str());
}

void deleteQuietly(std::string_view path) noexcept {
    ::unlink(toPosix(path).c_str());
}

} // namespace backend

} // namespace telmorax::platform
