#include "core/errors.h"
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

std::string displayPath(std::string_view path) {
    return std::string(path);
}

} // namespace telmorax::platform
