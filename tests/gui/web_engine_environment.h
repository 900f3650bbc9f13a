#pragma once

#include <QTemporaryDir>

#include "tests/support/private_environment.h"

namespace quorv::app::testing {

// The process environment for a real web view, set before the web engine is prepared and the
// application object: private per-user, cache and runtime folders, offscreen unless the run names
// a platform, the default scene graph, and no Chromium sandbox when running as root.
// False when the private folder could not be made.
inline bool prepareWebEngineEnvironment(const QTemporaryDir& folder) {
    return preparePrivateEnvironment(folder, {.cacheHome = true,
                                              .platformFromRun = true,
                                              .softwareQuick = false,
                                              .noWebEngineSandboxAsRoot = true});
}

}  // namespace quorv::app::testing
