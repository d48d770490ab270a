/*
 * Fulfils the binding step with an empty body, so callers need no platform check.
 */
#include "platform/startup.h"

namespace telmorax::platform {

void bindLibraries() {}

} // namespace telmorax::platform
