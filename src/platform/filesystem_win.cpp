#include "core/errors.h"
#include "core/paths.h"
#include "platform/filesystem.h"
#include "platform/system_error.h"
#include "platform/text_conversion.h"
#include "platform/wide_text_win.h"
#include "platform/win_handles.h"

#include <windows.h>

namespace telmorax::platform {

std::string readWholeFile(std::string_view path) {
    const KernelHandle file(CreateFileW(toWide(path).c_str(), GENERIC_READ,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
    LARGE_INTEGER size{};
    if (!file.valid() || !GetFileSizeEx(file.get(), &size)) {
        throw cannotOpen(path);
    }
    std::string content;
    content.reserve(static_cast<std::size_t>(size.QuadPart));
    char buffer[65536];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr)) {
            throw cannotOpen(path);
        }
        if (got == 0) {
            return content;
        }
        content.append(buffer, got);
    }
}

std::string currentDirectory() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetCurrentDirectoryW(static_cast<DWORD>(buffer.size()), buffer.data());
        if (length == 0) {
            throw lastSystemError();
        }
        if (length < buffer.size()) {
            buffer.resize(length);
            return systemUtf16ToUtf8(asUtf16(buffer));
        }
        buffer.resize(length);
    }
}

bool isFile(std::string_view path) {
    const DWORD attributes = GetFileAttributesW(toWide(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::string programPath() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) {
            throw lastSystemError();
        }
        if (length < buffer.size()) {
            buffer.resize(length);
            return systemUtf16ToUtf8(asUtf16(buffer));
        }
        buffer.resize(buffer.size() * 2);
    }
}

bool isDirectory(std::string_view path) {
    if (path.empty()) {
        return false;
    }
    const DWORD attributes = GetFileAttributesW(toWide(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

void createDirectories(std::string_view path) {
    if (path.empty() || isDirectory(path)) {
        return;
    }
    const std::string_view parent = directoryPart(path);
    if (!parent.empty() && parent != path && !(parent.size() == 2 && parent[1] == ':')) {
        createDirectories(parent);
    }
    if (!CreateDirectoryW(toWide(path).c_str(), nullptr)) {
        const DWORD code = GetLastError();
        if (!(code == ERROR_ALREADY_EXISTS && isDirectory(path))) {
            throw systemError(static_cast<long>(code));
        }
    }
}

bool canOpenForAppend(std::string_view path) {
    const KernelHandle file(CreateFileW(toWide(path).c_str(), FILE_APPEND_DATA,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
    return file.valid();
}

void replaceFile(std::string_view path, std::string_view content) {
    static LONG counter = 0;
    const std::wstring target = toWide(path);
    const std::wstring temporary = target + L".telmorax-" + std::to_wstring(GetCurrentProcessId()) +
                                   L"-" + std::to_wstring(InterlockedIncrement(&counter)) + L".tmp";
    {
        KernelHandle file(CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file.valid()) {
            throw lastSystemError();
        }
        std::string_view rest = content;
        while (!rest.empty()) {
            const DWORD want =
                rest.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(rest.size());
            DWORD written = 0;
            if (!WriteFile(file.get(), rest.data(), want, &written, nullptr) || written == 0) {
                const OSError error = lastSystemError();
                file.reset();
                DeleteFileW(temporary.c_str());
                throw error;
            }
            rest.remove_prefix(written);
        }
        if (!FlushFileBuffers(file.get())) {
            const OSError error = lastSystemError();
            file.reset();
            DeleteFileW(temporary.c_str());
            throw error;
        }
    }
    if (!MoveFileExW(temporary.c_str(), target.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const OSError error = lastSystemError();
        DeleteFileW(temporary.c_str());
        throw error;
    }
}

std::vector<std::string> listDirectory(std::string_view path) {
    std::vector<std::string> names;
    WIN32_FIND_DATAW found{};
    const std::wstring pattern = toWide(joinPath(path, "*"));
    HANDLE search = FindFirstFileW(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        return names;
    }
    for (;;) {
        const std::string name = systemUtf16ToUtf8(asUtf16(found.cFileName));
        if (name != "." && name != "..") {
            names.push_back(name);
        }
        if (!FindNextFileW(search, &found)) {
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
    if (!SetFileAttributesW(toWide(path).c_str(), FILE_ATTRIBUTE_NORMAL)) {
        throw lastSystemError();
    }
}

std::string displayPath(std::string_view path) {
    return std::string(path);
}

} // namespace telmorax::platform
