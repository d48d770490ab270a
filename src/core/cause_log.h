#pragma once

#include "core/errors.h"
#include "core/progress_log.h"

namespace telmorax {

// Writes "Ursache: " and the cause of error (causeOf) to log: the line that follows a failure
// line whose text is fixed.
void logCause(LogSink& log, const Error& error) noexcept;

// Writes the cause line only when error knows more than its message says: the line that follows
// a failure line which ends with the error's message.
void logFurtherCause(LogSink& log, const Error& error) noexcept;

} // namespace telmorax
