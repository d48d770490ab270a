// The file system operations that are the same on every system, over the system calls of
// filesystem_backend.h: directory creation, the atomic replacement of a file, and the names of
// its temporary files.

#include "platform/filesystem.h"

#include "core/errors.h"
#include "core/paths.h"
#include "platform/filesystem_backend.h"
#include "platform/system_error.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <optional>
#include <thread>
#include <vector>

namespace telmorax::platform {
namespace {

constexpr std::string_view leftoverPrefix = "~tx";
constexpr std::string_view temporarySuffix = ".tmp";
constexpr std::string_view movedAsideSuffix = ".old";
constexpr std::size_t processDigits = 8;
constexpr std::size_t numberDigits = 4;

// How long a replace refused because the target is in use is tried again, and how often.
constexpr auto inUseRetryTime = std::chrono::milliseconds(2000);
constexpr auto inUseRetryPause = std::chrono::milliseconds(100);

// Returns the length of the part of path that names a root and is never created: "\\server\share"
// of a network path, the drive "X:", or the leading separator; 0 for a relative path.
std::size_t rootLength(std::string_view path) {
    if (path.size() >= 2 && isPathSeparator(path[0]) && isPathSeparator(path[1])) {
        std::size_t position = 2;
        for (int component = 0; component < 2 && position < path.size(); ++component) {
            while (position < path.size() && !isPathSeparator(path[position])) {
                ++position;
            }
            if (component == 0 && position < path.size()) {
                ++position;
            }
        }
        return position;
    }
    if (path.size() >= 2 && path[1] == ':') {
        return 2;
    }
    return !path.empty() && isPathSeparator(path[0]) ? 1 : 0;
}

// Returns a name of this process for a leftover-to-be with suffix: "~tx", the process identifier
// and a number that no other name of this process uses (until it wraps; creation is exclusive).
std::string leftoverName(std::string_view suffix) {
    static std::atomic<unsigned> counter{0};
    char digits[processDigits + numberDigits + 1];
    std::snprintf(digits, sizeof digits, "%08lx%04x", backend::currentProcessId() & 0xFFFFFFFFul,
                  counter++ & 0xFFFFu);
    return std::string(leftoverPrefix) + digits + std::string(suffix);
}

std::string temporaryName() {
    return leftoverName(temporarySuffix);
}

// Returns the process identifier that a leftover name of the given suffix carries, or nothing
// for a name of another form.
std::optional<unsigned long> leftoverProcess(std::string_view name, std::string_view suffix) {
    if (name.size() != leftoverPrefix.size() + processDigits + numberDigits + suffix.size() ||
        name.substr(0, leftoverPrefix.size()) != leftoverPrefix ||
        name.substr(name.size() - suffix.size()) != suffix) {
        return std::nullopt;
    }
    unsigned long process = 0;
    std::size_t index = 0;
    for (const char c : name.substr(leftoverPrefix.size(), processDigits + numberDigits)) {
        unsigned digit = 0;
        if (c >= '0' && c <= '9') {
            digit = static_cast<unsigned>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            digit = static_cast<unsigned>(c - 'a' + 10);
        } else {
            return std::nullopt;
        }
        if (index++ < processDigits) {
            process = process * 16 + digit;
        }
    }
    return process;
}

bool inUseRefusal(long code) {
    return code == errorAccessDenied || code == errorSharingViolation;
}

// Renames from onto to, trying again for a while when the target is in use (a virus scanner
// that opens a fresh file for a moment); raises the last OSError.
void moveReplacingPatiently(std::string_view from, std::string_view to) {
    const auto deadline = std::chrono::steady_clock::now() + inUseRetryTime;
    for (;;) {
        try {
            backend::moveReplacing(from, to);
            return;
        } catch (const OSError& error) {
            if (!inUseRefusal(error.code()) || !isFile(to) ||
                std::chrono::steady_clock::now() >= deadline) {
                throw;
            }
        }
        std::this_thread::sleep_for(inUseRetryPause);
    }
}

// Returns error with the path it concerns appended to its message.
OSError naming(const OSError& error, std::string_view path) {
    return OSError(error.message() + ": " + displayPath(path), error.code());
}

// Returns true for the errors after which a file that cannot be created beside the target may
// still be written in place: no right to create files in the directory, or a name too long.
bool writableInPlaceAfter(long code) {
    return code == errorAccessDenied || code == errorFilenameTooLong || code == errorPathNotFound;
}

// Creates a new temporary file in directory (empty: the current one) and opens it in file;
// returns its path. Raises the OSError of the last attempt.
std::string openTemporary(std::string_view directory, backend::OutputFile& file) {
    for (int attempt = 0;; ++attempt) {
        std::string temporary =
            directory.empty() ? temporaryName() : std::string(directory) + "\\" + temporaryName();
        try {
            file.open(temporary, true);
            return temporary;
        } catch (const OSError& error) {
            const bool taken =
                error.code() == errorAlreadyExists || error.code() == errorFileExists;
            if (!taken || attempt >= 16) {
                throw;
            }
        }
    }
}

} // namespace

struct StagedFile::Open {
    backend::OutputFile file;
};

StagedFile::StagedFile(std::string_view directory) : open_(std::make_unique<Open>()) {
    path_ = openTemporary(directory, open_->file);
}

StagedFile::~StagedFile() {
    if (!committed_) {
        open_.reset(); // closed before it is deleted
        backend::deleteQuietly(path_);
    }
}

void StagedFile::write(std::string_view bytes) {
    open_->file.write(bytes);
}

Replacement StagedFile::commit(std::string_view target) {
    // Not flushed to the disk first: the content of an install is checked by its signature at
    // every run, so a file that a power cut leaves empty or old is fetched again by the next.
    open_->file.close();
    if (backend::existsAsNonFile(target)) {
        throw OSError("Zielpfad ist keine Datei: " + displayPath(target), errorAccessDenied);
    }
    try {
        moveReplacingPatiently(path_, target);
        committed_ = true;
        return Replacement::direct;
    } catch (const OSError& error) {
        if (!inUseRefusal(error.code()) || !isFile(target)) {
            throw naming(error, target);
        }
    }
    // Still held (a library that a running program has loaded, a file open without delete
    // sharing): the old file moves aside within its directory, and the checked new one takes
    // its name. The old one goes at a later run, once nothing holds it.
    const std::string_view directory = directoryPart(target);
    std::string aside;
    for (int attempt = 0;; ++attempt) {
        aside = directory.empty() ? leftoverName(movedAsideSuffix)
                                  : std::string(directory) + "\\" + leftoverName(movedAsideSuffix);
        try {
            backend::moveNoReplace(target, aside);
            break;
        } catch (const OSError& error) {
            if (error.code() == errorAlreadyExists && attempt < 16) {
                continue;
            }
            throw FileInUseError("in use: " + displayPath(target), error.code());
        }
    }
    try {
        backend::moveReplacing(path_, target);
    } catch (const OSError& error) {
        try {
            backend::moveNoReplace(aside, target); // the old file back in its place
        } catch (const OSError&) {
            // It stays aside; the next run fetches the missing file.
        }
        throw naming(error, target);
    }
    committed_ = true;
    try {
        deleteFile(aside);
        return Replacement::direct; // the hold had ended meanwhile
    } catch (const OSError&) {
        return Replacement::oldMovedAside;
    }
}

void createDirectories(std::string_view path) {
    if (path.empty() || isDirectory(path)) {
        return;
    }
    // One pass over the components, outermost first; the directories made here are removed
    // again when a deeper one cannot be made, so that a failure leaves nothing behind.
    std::vector<std::string> created;
    try {
        std::size_t position = rootLength(path);
        while (position < path.size()) {
            while (position < path.size() && isPathSeparator(path[position])) {
                ++position;
            }
            while (position < path.size() && !isPathSeparator(path[position])) {
                ++position;
            }
            const std::string prefix(path.substr(0, position));
            if (isDirectory(prefix)) {
                continue;
            }
            if (backend::makeDirectory(prefix)) {
                created.push_back(prefix);
            }
        }
    } catch (const Error&) {
        for (auto directory = created.rbegin(); directory != created.rend(); ++directory) {
            backend::removeEmptyDirectory(*directory);
        }
        throw;
    }
}

namespace {

// The write of replaceFile; inPlaceAllowed chooses whether the target may be written in place
// when no temporary file can be made beside it.
void replaceWhole(std::string_view path, std::string_view content, bool inPlaceAllowed) {
    if (backend::existsAsNonFile(path)) {
        // A folder, a FIFO or a device is never replaced (nor opened: a FIFO would wait).
        throw OSError("Zielpfad ist keine Datei: " + displayPath(path), errorAccessDenied);
    }
    const std::string_view directory = directoryPart(path);
    std::string temporary;
    backend::OutputFile file;
    try {
        temporary = openTemporary(directory, file);
    } catch (const OSError& error) {
        if (!inPlaceAllowed || !writableInPlaceAfter(error.code())) {
            throw;
        }
        // No temporary file beside the target (a directory the user may not write, or a path
        // near its length limit): the target itself is written, as far as the system lets it.
        backend::OutputFile target;
        target.open(path, false);
        target.writeAllAndClose(content);
        return;
    }
    try {
        file.writeAllAndClose(content);
        moveReplacingPatiently(temporary, path);
    } catch (const Error&) {
        backend::deleteQuietly(temporary);
        throw;
    }
}

} // namespace

std::string readWholeFile(std::string_view path) {
    std::string content;
    if (const std::optional<std::uint64_t> size = fileSize(path); size && *size < (1ull << 32)) {
        content.reserve(static_cast<std::size_t>(*size));
    }
    readFileInPieces(path, [&](std::string_view piece) { content += piece; });
    return content;
}

void replaceFile(std::string_view path, std::string_view content) {
    replaceWhole(path, content, true);
}

void replaceFileAtomically(std::string_view path, std::string_view content) {
    replaceWhole(path, content, false);
}

void renameReplacing(std::string_view from, std::string_view to) {
    backend::moveReplacing(from, to);
}

bool isTemporaryFileName(std::string_view name) {
    return leftoverProcess(name, temporarySuffix).has_value();
}

bool isMovedAsideFileName(std::string_view name) {
    return leftoverProcess(name, movedAsideSuffix).has_value();
}

bool isLeftoverFileName(std::string_view name) {
    return isTemporaryFileName(name) || isMovedAsideFileName(name);
}

void removeLeftovers(std::string_view directory,
                     const std::function<bool(std::string_view name)>& kept) noexcept {
    try {
        const unsigned long self = backend::currentProcessId() & 0xFFFFFFFFul;
        for (const std::string& name : listDirectory(directory.empty() ? "." : directory)) {
            if (!isLeftoverFileName(name) || (kept && kept(name))) {
                continue;
            }
            const std::string path = joinPath(directory, name);
            if (const auto writer = leftoverProcess(name, temporarySuffix)) {
                // A temporary file of a live run is that run's file in the making.
                if (*writer != self && !backend::processRunning(*writer) && isFile(path)) {
                    backend::deleteQuietly(path);
                }
            } else if (isMovedAsideFileName(name) && isFile(path)) {
                backend::deleteQuietly(path); // refused while something still holds it
            }
        }
    } catch (...) {
        // A leftover that cannot be removed does not stop the work.
    }
}

} // namespace telmorax::platform
