// The file system operations that are the same on every system, over the system calls of
// filesystem_backend.h: directory creation, the atomic replacement of a file, and the names of
// its temporary files.

#include "platform/filesystem.h"

#include "core/errors.h"
#include "core/paths.h"
#include "platform/filesystem_backend.h"
#include "platform/system_error.h"

#include <atomic>
#include <cstdio>
#include <vector>

namespace telmorax::platform {
namespace {

constexpr std::string_view temporaryPrefix = "~tx";
constexpr std::string_view temporarySuffix = ".tmp";
constexpr std::size_t temporaryDigits = 8;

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

// Returns a name for a temporary file that no other write of this process uses.
std::string temporaryName() {
    static std::atomic<unsigned> counter{0};
    static const unsigned start = static_cast<unsigned>(backend::currentProcessId()) * 2654435761u;
    char digits[temporaryDigits + 1];
    std::snprintf(digits, sizeof digits, "%08x", start + counter++);
    return std::string(temporaryPrefix) + digits + std::string(temporarySuffix);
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

void StagedFile::commit(std::string_view target) {
    // Not flushed to the disk first: the content of an install is checked by its signature at
    // every run, so a file that a power cut leaves empty or old is fetched again by the next.
    open_->file.close();
    backend::moveReplacing(path_, target);
    committed_ = true;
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
        backend::moveReplacing(temporary, path);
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
    if (name.size() != temporaryPrefix.size() + temporaryDigits + temporarySuffix.size() ||
        name.substr(0, temporaryPrefix.size()) != temporaryPrefix ||
        name.substr(name.size() - temporarySuffix.size()) != temporarySuffix) {
        return false;
    }
    for (const char c : name.substr(temporaryPrefix.size(), temporaryDigits)) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

} // namespace telmorax::platform
