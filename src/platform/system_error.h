#pragma once

#include "core/errors.h"

namespace telmorax::platform {

// Windows error codes that the core tells apart; natively errno values are mapped onto them.
inline constexpr long errorFileNotFound = 2;
inline constexpr long errorPathNotFound = 3;
inline constexpr long errorAccessDenied = 5;
inline constexpr long errorSharingViolation = 32;
inline constexpr long errorFileExists = 80;
inline constexpr long errorAlreadyExists = 183;
inline constexpr long errorFilenameTooLong = 206;

// Returns the OSError for the calling thread's last system error (GetLastError or errno).
OSError lastSystemError();

// Returns the OSError for a system error code of this platform, with the system's message.
OSError systemError(long nativeCode);

} // namespace telmorax::platform
