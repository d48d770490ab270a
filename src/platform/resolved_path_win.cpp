#include "platform/resolved_path.h"
#include "platform/system_error.h"
#include "platform/text_conversion.h"
#include "platform/wide_text_win.h"
#include "platform/win_handles.h"

#include <climits>
#include <windows.h>

namespace telmorax::platform {

std::optional<std::string> resolvedPath(std::string_view path) {
    // A directory opens only with backup semantics; nothing is read, and every other opener may
    // go on writing, renaming or deleting meanwhile.
    const KernelHandle opened(CreateFileW(toWide(path).c_str(), FILE_READ_ATTRIBUTES,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                          nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                          nullptr));
    if (!opened.valid()) {
        return std::nullopt;
    }
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetFinalPathNameByHandleW(opened.get(), buffer.data(),
                                                       static_cast<DWORD>(buffer.size()),
                                                       FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length == 0) {
            return std::nullopt; // a volume without a drive letter, say
        }
        if (length < buffer.size()) {
            buffer.resize(length);
            break;
        }
        buffer.resize(length); // the size asked for, its NUL included
    }
    // "\\?\C:\..." and "\\?\UNC\server\share\..." in the form that the core writes them.
    constexpr std::wstring_view unc = L"\\\\?\\UNC\\";
    constexpr std::wstring_view local = L"\\\\?\\";
    if (buffer.compare(0, unc.size(), unc) == 0) {
        buffer.replace(0, unc.size(), L"\\\\");
    } else if (buffer.compare(0, local.size(), local) == 0) {
        buffer.erase(0, local.size());
    }
    return systemUtf16ToUtf8(asUtf16(buffer));
}

std::string foldedCase(std::string_view path) {
    const std::wstring wide = toWide(path);
    if (wide.empty()) {
        return {};
    }
    if (wide.size() > static_cast<std::size_t>(INT_MAX)) {
        throw systemError(ERROR_ARITHMETIC_OVERFLOW);
    }
    std::wstring folded(wide.size(), L'\0');
    const int length = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, wide.data(),
                                     static_cast<int>(wide.size()), folded.data(),
                                     static_cast<int>(folded.size()), nullptr, nullptr, 0);
    if (length == 0) {
        throw lastSystemError();
    }
    folded.resize(static_cast<std::size_t>(length));
    return systemUtf16ToUtf8(asUtf16(folded));
}

} // namespace telmorax::platform
