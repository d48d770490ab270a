#include "platform/system_error.h"

#include "core/text.h"

#include <cerrno>
#include <cstring>

namespace telmorax::platform {
namespace {

// The Windows error code that stands for an errno value (docs/platform.md lists the mapping).
long windowsCodeFor(int code) {
    switch (code) {
    case ENOENT:
        return errorFileNotFound;
    case ENOTDIR:
        return errorPathNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
        return errorAccessDenied;
    case EBUSY:
        return 32; // ERROR_SHARING_VIOLATION
    case EEXIST:
        return errorAlreadyExists;
    case ENOSPC:
        return 112; // ERROR_DISK_FULL
    case ENAMETOOLONG:
        return errorFilenameTooLong;
    default:
        return 31; // ERROR_GEN_FAILURE
    }
}

} // namespace

OSError systemError(long nativeCode) {
    return OSError(shownText(std::strerror(static_cast<int>(nativeCode))),
                   windowsCodeFor(static_cast<int>(nativeCode)));
}

OSError lastSystemError() {
    return systemError(errno);
}

} // namespace telmorax::platform
