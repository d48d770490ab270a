#pragma once

// The few system calls under the portable file system code (filesystem.cpp); each backend
// (filesystem_posix.cpp, filesystem_win.cpp) implements them and maps its errors onto the
// Windows error codes of system_error.h. Not for use outside the platform layer.

#include <cstdint>
#include <string_view>

namespace telmorax::platform::backend {

// One file open for writing; closed when destroyed (errors of the close are not thrown).
class OutputFile {
public:
    OutputFile() noexcept = default;
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Opens path for writing: a new file that must not exist yet (exclusive), or else a file
    // created or truncated to nothing; raises OSError when it cannot be opened so.
    void open(std::string_view path, bool exclusive);

    // Writes all of content; raises OSError.
    void write(std::string_view content);

    // Flushes what was written to the disk and closes the file; raises OSError.
    void flushAndClose();

    // Closes the file without waiting for the disk; raises OSError.
    void close();

    // Writes all of content, flushes it to the disk and closes the file; raises OSError.
    void writeAllAndClose(std::string_view content) {
        write(content);
        flushAndClose();
    }

private:
    std::intptr_t handle_ = -1;
};

// Returns the identifier of the running process.
unsigned long currentProcessId() noexcept;

// Renames from to to in one step, replacing an existing file to; raises OSError.
void moveReplacing(std::string_view from, std::string_view to);

// Renames from to to, which must not exist; raises OSError (errorAlreadyExists when it does).
void moveNoReplace(std::string_view from, std::string_view to);

// Returns true when something other than a regular file is at path (a directory; natively also a
// FIFO, a device or a socket, links followed).
bool existsAsNonFile(std::string_view path) noexcept;

// Returns true unless the process with the identifier has certainly ended (a process that cannot
// be asked counts as running).
bool processRunning(unsigned long processId) noexcept;

// Creates one directory whose parent exists: true when it was created, false when a directory is
// there already; raises OSError for every other outcome.
bool makeDirectory(std::string_view path);

// Removes an empty directory; failures are ignored.
void removeEmptyDirectory(std::string_view path) noexcept;

// Deletes a file; failures are ignored.
void deleteQuietly(std::string_view path) noexcept;

} // namespace telmorax::platform::backend
