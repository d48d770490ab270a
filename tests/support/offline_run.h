#pragma once

#include "capturing_log.h"
#include "settings/settings.h"
#include "veri/run_context.h"

namespace telmorax::testing {

// A run context for the code that never reaches the update server in a test (usage errors, the
// list of versions): no server root, no state file, no CA; its lines are recorded.
struct OfflineRun {
    CapturingLog log;
    veri::RunContext context{settings::Settings{}, settings::builtInPublicKey(), false, {}, log};
};

} // namespace telmorax::testing
