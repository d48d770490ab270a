/*
 * Reads owner and mode of the path with one stat call and leaves their meaning to
 * describePosixAccess; a failed call is thrown with its errno, not turned into a verdict.
 */
#include "core/paths.h"
#include "downloader/tls/admin_only.h"
#include "platform/system_error.h"

#include <cerrno>
#include <sys/stat.h>

namespace telmorax::downloader {

AccessDescription accessOf(std::string_view path) {
    struct stat info {};
    if (::stat(withSeparators(path, '/').c_str(), &info) != 0) {
        throw platform::systemError(errno);
    }
    return describePosixAccess(static_cast<unsigned long>(info.st_uid),
                               static_cast<unsigned long>(info.st_mode));
}

} // namespace telmorax::downloader
