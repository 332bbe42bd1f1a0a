#pragma once
// The program's side of a self-update: what the pipeline replaces and how the process hands over.
#include "app/app_state.h"
#include "update/install.h"

namespace tv {

// Ends what the program started (the window has no tray icon of its own on this build) so that
// nothing of the old instance outlives it.
void prepareExitForUpdate();

// The running executable; the engine's stop; the relaunch, after which the process ends at once.
InstallPlan programInstallPlan(AppState& app);

}  // namespace tv
