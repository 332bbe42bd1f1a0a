/*
 * Builds the state; workDir is initialized first because the path of prefs is made from it.
 */
#include "app/app_state.h"

#include "base/fs.h"

namespace tv {

AppState::AppState(std::string workFolder)
    : workDir(std::move(workFolder)), prefs(joinPath(workDir, "prefs.json"), applyLaunchOnBoot) {}

}  // namespace tv
