#pragma once

// The file system: files read in pieces, only regular files; StagedFile for files written in pieces
// and put in place in one step, moving aside an old file that another process holds. The replace,
// the directory creation and the sweep of the program's own leftovers are written once in
// filesystem.cpp over the system calls of filesystem_backend.h.

#include "core/errors.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace telmorax::platform {

// Returns the whole content of the file at path (core path form) as bytes; raises IOError
// "cannot open: " + path when it cannot be opened or read.
std::string readWholeFile(std::string_view path);

// The size of the pieces that readFileInPieces hands on (the last one may be shorter).
inline constexpr std::size_t readPieceBytes = 1u << 20;

// Reads the file at path from start to end and hands each piece read to piece, through one
// buffer reused for the whole file (the piece is valid only during the call); raises IOError
// "cannot open: " + path when it cannot be opened or read, and what piece raises.
void readFileInPieces(std::string_view path, const std::function<void(std::string_view)>& piece);

// Returns the process's current directory in the core's path form; raises OSError on failure.
std::string currentDirectory();

// Returns true when a regular file exists at path (links followed): not a directory, and natively
// not a FIFO, a device or a socket, which are never read, digested or replaced.
bool isFile(std::string_view path);

// Returns true when anything is at path (a file, a directory, a FIFO, a device, natively also a
// link that leads nowhere); never raises.
bool pathExists(std::string_view path) noexcept;

// Returns the full path of the running program's file in the core's path form, in its long form
// (on Windows the long name of every component, also when the program was started by a short
// one; natively the path without links); raises OSError.
std::string programPath();

// Returns true when a directory exists at path.
bool isDirectory(std::string_view path);

// Creates the directory at path with all missing parents, outermost first, in one loop over the
// components (nothing for an empty path or an existing directory); raises OSError, after removing
// again the directories it made, when one cannot be made (a path too deep or too long included).
void createDirectories(std::string_view path);

// Returns true when the existing file at path can be opened for appending (it is opened and
// closed again at once, nothing written), or when only the sharing of another program that holds
// it open refuses that (Windows): a file in use is not a file without write access.
bool canOpenForAppend(std::string_view path);

// Writes content as the whole file at path without ever leaving it half-written: the bytes go to
// a temporary file in the same directory (a short name that isTemporaryFileName recognises),
// which then replaces the target in one step; on failure the temporary file is removed, the
// target stays as it was, and OSError is raised. When no temporary file can be created there (no
// right to create files in the directory, a path near its length limit), the target is written
// in place instead, as far as the system lets it be opened for writing. Something other than a
// regular file at path is never replaced: OSError.
void replaceFile(std::string_view path, std::string_view content);

// The same write that never writes the target in place: when no temporary file can be made,
// OSError is raised and the target stays as it was, so that a reader sees the old or the new
// bytes whatever happens to the writer.
void replaceFileAtomically(std::string_view path, std::string_view content);

// A replacement that the system refused because another process holds the target (a program that
// has it loaded or open), also after moving the old file aside was tried; the message names the
// target.
class FileInUseError : public OSError {
public:
    using OSError::OSError;
    [[nodiscard]] std::string_view kind() const noexcept override { return "FileInUseError"; }
};

// How a committed file took its target's place.
enum class Replacement {
    direct,        // it replaced the old file (or there was none)
    oldMovedAside, // the old file, held by another process, was moved aside within its directory
                   // (a name that removeLeftovers recognises) and goes at a later run
};

// A file written in pieces as a temporary file (a name that isTemporaryFileName recognises) in a
// directory, and put in the place of its target in one step only when committed; until then no
// target is touched, and the temporary file is removed when it is not committed.
class StagedFile {
public:
    // Creates the temporary file in directory (empty: the current one), which must exist;
    // raises OSError when it cannot be made.
    explicit StagedFile(std::string_view directory);
    ~StagedFile();
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    // Appends bytes to the temporary file; raises OSError.
    void write(std::string_view bytes);

    // Closes the temporary file and renames it to target (on the same volume), replacing an
    // existing file in one step, without waiting for the disk (a process killed at any moment
    // leaves the old or the new file; a power cut may leave either, or an empty one). A replace
    // refused because the target is in use is tried again for about two seconds; then the old
    // file is moved aside and the new one takes its name (returned as oldMovedAside). Raises
    // FileInUseError when the old file cannot be moved aside either, OSError (naming the target)
    // when the target is not a regular file or for any other failure; the temporary file is then
    // removed when the object goes and the target stays as it was.
    Replacement commit(std::string_view target);

    // Returns the temporary file's path.
    [[nodiscard]] const std::string& path() const noexcept { return path_; }

private:
    struct Open;
    std::unique_ptr<Open> open_;
    std::string path_;
    bool committed_ = false;
};

// Appends bytes to the file at path, creating it when it is missing; raises OSError.
void appendToFile(std::string_view path, std::string_view bytes);

// Returns the size of the file at path in bytes, or nothing when there is no file.
std::optional<std::uint64_t> fileSize(std::string_view path);

// Renames from to to in one step, replacing an existing file to; raises OSError.
void renameReplacing(std::string_view from, std::string_view to);

// Returns true when name (a file name without directory) is that of a temporary file of this
// program ("~tx", the writing process's identifier and a number in 12 hexadecimal digits,
// ".tmp"), which a process killed while writing may have left behind.
bool isTemporaryFileName(std::string_view name);

// Returns true when name is that of an old file that a replacement moved aside (the same form
// ending in ".old").
bool isMovedAsideFileName(std::string_view name);

// Returns true when name has the form of a file that this program leaves behind and the sweep of
// removeLeftovers looks at: a temporary file (isTemporaryFileName) or an old file moved aside
// (isMovedAsideFileName). No file of a release may be named so.
bool isLeftoverFileName(std::string_view name);

// Removes what this program left in directory: temporary files of processes that no longer run
// (never one of a live process, this one included) and old files moved aside that nothing holds
// any more (one still held stays for a later run). Files of any other name, and those for whose
// name kept returns true (a file that the caller still wants there), are never touched; failures
// are ignored.
void removeLeftovers(std::string_view directory,
                     const std::function<bool(std::string_view name)>& kept = {}) noexcept;

// Returns the names of the entries of a directory (one level, "." and ".." left out, in the
// order the system lists them); no entries when the listing cannot be started; raises OSError
// for an error while listing.
std::vector<std::string> listDirectory(std::string_view path);

// Deletes the file at path; raises OSError with the system's code (errorFileNotFound and
// errorPathNotFound for a file that is gone, errorAccessDenied for a refusal).
void deleteFile(std::string_view path);

// Sets the file's attributes to normal, which clears read-only; raises OSError.
void clearReadOnly(std::string_view path);

// Returns path in the form the user knows from this system (natively with "/" separators).
std::string displayPath(std::string_view path);

} // namespace telmorax::platform
