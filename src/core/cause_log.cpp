#include "core/cause_log.h"

#include <string>

namespace telmorax {

void logCause(LogSink& log, const Error& error) noexcept {
    try {
        logLine(log, causeLinePrefix + causeOf(error));
    } catch (...) {
        // Without memory for the line the failure line stands alone.
    }
}

void logFurtherCause(LogSink& log, const Error& error) noexcept {
    if (!error.cause().empty() && error.cause() != error.message()) {
        logCause(log, error);
    }
}

} // namespace telmorax
