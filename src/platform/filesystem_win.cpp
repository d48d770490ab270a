/*
 * Carries out file and directory work through the Win32 wide-character calls. Paths come in as
 * narrow text and pass through toWide; the names and paths the system hands back return through
 * systemUtf16ToUtf8. Operations that must succeed raise an error built from the system's code,
 * while the existence, type and size queries answer a failed attribute lookup with false or no
 * value. In the backend part, an OutputFile is opened, written and then closed through
 * flushAndClose or close, with its destructor closing a handle that an error left open; the moves
 * can then put a finished file in place.
 */
#include "core/errors.h"
#include "core/paths.h"
#include "platform/filesystem.h"
#include "platform/filesystem_backend.h"
#include "platform/system_error.h"
#include "platform/text_conversion.h"
#include "platform/wide_text_win.h"
#include "platform/win_handles.h"

#include <vector>
#include <windows.h>

namespace telmorax::platform {

void readFileInPieces(std::string_view path, const std::function<void(std::string_view)>& piece) {
    // Sharing for writing lets this open succeed while another program still has the file open for
    // writing, such as a log in use.
    const KernelHandle file(
        CreateFileW(toWide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file.valid()) {
        throw cannotOpen(path);
    }
    std::vector<char> buffer(readPieceBytes);
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got,
                      nullptr)) {
            throw cannotOpen(path);
        }
        // A successful read of zero bytes is the end of the file, so an empty file never reaches
        // piece.
        if (got == 0) {
            return;
        }
        // The view points into buffer, which the next round overwrites: piece must copy whatever
        // it wants to keep.
        piece(std::string_view(buffer.data(), got));
    }
}

std::string currentDirectory() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetCurrentDirectoryW(static_cast<DWORD>(buffer.size()), buffer.data());
        if (length == 0) {
            throw lastSystemError();
        }
        // On success the length leaves out the terminating NUL; when the buffer is too small it is
        // the size needed, NUL included. A directory of 300 characters first gives 301 against
        // 260, the buffer grows to 301, and the second call gives 300, which is below the size and
        // ends the loop.
        if (length < buffer.size()) {
            buffer.resize(length);
            return systemUtf16ToUtf8(asUtf16(buffer));
        }
        buffer.resize(length);
    }
}

bool isFile(std::string_view path) {
    const DWORD attributes = GetFileAttributesW(toWide(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
}

bool pathExists(std::string_view path) noexcept {
    try {
        // The conversion of the path may throw, which must not leave a noexcept function; such a
        // path counts as absent.
        return !path.empty() && GetFileAttributesW(toWide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
    } catch (...) {
        return false;
    }
}

std::string programPath() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) {
            throw lastSystemError();
        }
        // Unlike GetCurrentDirectoryW, this call cuts a long path short and returns the buffer
        // size, not the size needed. A length equal to the size therefore means a truncated path,
        // and the buffer doubles (260, 520, 1040) until the path fits with room to spare.
        if (length < buffer.size()) {
            buffer.resize(length);
            break;
        }
        buffer.resize(buffer.size() * 2);
    }
    // The loader names the program as it was started: by its short name (TELM~PIR.EXE) too.
    std::wstring longForm(buffer.size() + 1, L'\0');
    for (;;) {
        const DWORD length =
            GetLongPathNameW(buffer.c_str(), longForm.data(), static_cast<DWORD>(longForm.size()));
        if (length == 0) {
            return systemUtf16ToUtf8(asUtf16(buffer)); // a path the system cannot lengthen
        }
        if (length < longForm.size()) {
            longForm.resize(length);
            return systemUtf16ToUtf8(asUtf16(longForm));
        }
        longForm.resize(length); // the size asked for, its NUL included
    }
}

bool isDirectory(std::string_view path) {
    if (path.empty()) {
        return false;
    }
    const DWORD attributes = GetFileAttributesW(toWide(path).c_str());
    // INVALID_FILE_ATTRIBUTES has every bit set, the directory bit too, so without the first test
    // a missing path would pass for a directory.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool canOpenForAppend(std::string_view path) {
    // OPEN_EXISTING keeps the probe from creating a file, and nothing is written through the
    // handle.
    const KernelHandle file(CreateFileW(toWide(path).c_str(), FILE_APPEND_DATA,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
    // A file that another program holds (a library Allplan has loaded) refuses the sharing, not
    // the right to write it: the replacement deals with it, moving the old file aside.
    return file.valid() || GetLastError() == ERROR_SHARING_VIOLATION;
}

std::vector<std::string> listDirectory(std::string_view path) {
    std::vector<std::string> names;
    WIN32_FIND_DATAW found{};
    const std::wstring pattern = toWide(joinPath(path, "*"));
    HANDLE search = FindFirstFileW(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        // A directory that cannot be searched, a missing one included, gives the same empty list
        // as one without entries.
        return names;
    }
    for (;;) {
        const std::string name = systemUtf16ToUtf8(asUtf16(found.cFileName));
        if (name != "." && name != "..") {
            names.push_back(name);
        }
        if (!FindNextFileW(search, &found)) {
            // The code is read before FindClose, which may overwrite the thread's last error.
            // Running out of entries is the normal end; other codes are raised, so a partial list
            // is not returned as complete.
            const DWORD code = GetLastError();
            FindClose(search);
            if (code != ERROR_NO_MORE_FILES) {
                throw systemError(static_cast<long>(code));
            }
            return names;
        }
    }
}

void deleteFile(std::string_view path) {
    if (!DeleteFileW(toWide(path).c_str())) {
        const OSError error = lastSystemError();
        throw OSError(error.message() + "\nAdditional info: " + std::string(path), error.code());
    }
}

void clearReadOnly(std::string_view path) {
    // This replaces the whole attribute set, so hidden and system marks go along with read-only.
    if (!SetFileAttributesW(toWide(path).c_str(), FILE_ATTRIBUTE_NORMAL)) {
        throw lastSystemError();
    }
}

std::string displayPath(std::string_view path) {
    return std::string(path);
}

void appendToFile(std::string_view path, std::string_view bytes) {
    // With append access alone, the system puts each write at the current end of the file;
    // OPEN_ALWAYS creates the file when it is missing.
    const KernelHandle file(CreateFileW(toWide(path).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ,
                                        nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) {
        throw lastSystemError();
    }
    while (!bytes.empty()) {
        // WriteFile takes a 32-bit count, so long content goes in pieces of at most 1 GiB: 2.5 GiB
        // takes writes of 1, 1 and 0.5 GiB.
        const DWORD want =
            bytes.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(bytes.size());
        DWORD written = 0;
        if (!WriteFile(file.get(), bytes.data(), want, &written, nullptr)) {
            throw lastSystemError();
        }
        // Without this check, a write that succeeds but moves nothing would repeat forever.
        if (written == 0) {
            throw systemError(ERROR_DISK_FULL);
        }
        bytes.remove_prefix(written);
    }
}

std::optional<std::uint64_t> fileSize(std::string_view path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(toWide(path).c_str(), GetFileExInfoStandard, &data) ||
        (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return std::nullopt;
    }
    // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
    // High 1 and low 5 give 4294967301.
    return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

namespace backend {

OutputFile::~OutputFile() {
    if (handle_ != -1) {
        CloseHandle(reinterpret_cast<HANDLE>(handle_));
    }
}

void OutputFile::open(std::string_view path, bool exclusive) {
    // Share mode 0 keeps others from opening the file until it is closed. With exclusive, an
    // existing file makes the open fail; otherwise its content is discarded.
    const HANDLE file =
        CreateFileW(toWide(path).c_str(), GENERIC_WRITE, 0, nullptr,
                    exclusive ? CREATE_NEW : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        throw lastSystemError();
    }
    handle_ = reinterpret_cast<std::intptr_t>(file);
}

void OutputFile::write(std::string_view content) {
    const HANDLE file = reinterpret_cast<HANDLE>(handle_);
    while (!content.empty()) {
        const DWORD want =
            content.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(content.size());
        DWORD written = 0;
        if (!WriteFile(file, content.data(), want, &written, nullptr)) {
            throw lastSystemError();
        }
        if (written == 0) {
            throw systemError(ERROR_DISK_FULL);
        }
        content.remove_prefix(written);
    }
}

void OutputFile::flushAndClose() {
    // When the flush fails, handle_ stays set and the destructor closes the file.
    if (!FlushFileBuffers(reinterpret_cast<HANDLE>(handle_))) {
        throw lastSystemError();
    }
    close();
}

void OutputFile::close() {
    const HANDLE file = reinterpret_cast<HANDLE>(handle_);
    // Cleared before the call, so that the destructor does not close the same handle again when
    // CloseHandle fails and this throws.
    handle_ = -1;
    if (!CloseHandle(file)) {
        throw lastSystemError();
    }
}

unsigned long currentProcessId() noexcept {
    return GetCurrentProcessId();
}

void moveReplacing(std::string_view from, std::string_view to) {
    // Copying is not allowed by these flags, so a file cannot be moved to another volume.
    // Write-through delays the return until the move has reached the disk.
    if (!MoveFileExW(toWide(from).c_str(), toWide(to).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        throw lastSystemError();
    }
}

void moveNoReplace(std::string_view from, std::string_view to) {
    // Without the replace flag, an existing target makes the move fail and stays as it was.
    if (!MoveFileExW(toWide(from).c_str(), toWide(to).c_str(), 0)) {
        throw lastSystemError();
    }
}

bool existsAsNonFile(std::string_view path) noexcept {
    try {
        const DWORD attributes = GetFileAttributesW(toWide(path).c_str());
        return attributes != INVALID_FILE_ATTRIBUTES &&
               (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0;
    } catch (...) {
        return false;
    }
}

bool processRunning(unsigned long processId) noexcept {
    const HANDLE process =
        OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
    if (process == nullptr) {
        // Gone (an identifier of no process), unless it runs beyond this user's reach.
        return GetLastError() == ERROR_ACCESS_DENIED;
    }
    // An ended process can still be opened while someone holds a handle to it, so opening proves
    // nothing. Its handle is signalled once it ends; a wait of zero that times out means it still
    // runs.
    const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return running;
}

bool makeDirectory(std::string_view path) {
    // Without the long-path prefix, a directory's path may hold at most MAX_PATH - 12 characters
    // (room for an 8.3 file name); Windows refuses longer ones, and so does this program, also
    // where the system would not (Wine).
    const std::wstring wide = toWide(path);
    // The limit is 260 - 12 = 248: a path of 248 UTF-16 units passes, one of 249 is refused.
    if (wide.size() > MAX_PATH - 12) {
        throw systemError(ERROR_FILENAME_EXCED_RANGE);
    }
    if (CreateDirectoryW(wide.c_str(), nullptr)) {
        return true;
    }
    const DWORD code = GetLastError();
    // The same code is reported when a file has the name; only a directory counts as already made,
    // and false tells the caller that this call did not create it.
    if (code == ERROR_ALREADY_EXISTS && isDirectory(path)) {
        return false;
    }
    throw systemError(static_cast<long>(code));
}

void removeEmptyDirectory(std::string_view path) noexcept {
    // The system refuses to remove a directory that still has entries, and that refusal is
    // ignored, so its contents stay.
    RemoveDirectoryW(toWide(path).c_str());
}

void deleteQuietly(std::string_view path) noexcept {
    DeleteFileW(toWide(path).c_str());
}

} // namespace backend

} // namespace telmorax::platform
