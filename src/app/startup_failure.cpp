/*
 * Tells a library that failed to load from other binding failures by the message's leading text
 * alone.
 */
#include "app/startup_failure.h"

namespace telmorax::app {

StartupFailureReport startupFailureReport(const LibraryError& error) {
    const std::string& message = error.message();
    if (message.rfind("could not load: ", 0) == 0) {
        return {message, message, "\n"};
    }
    return {message + "\n", {}, {}};
}

} // namespace telmorax::app
