#include "app/self_update.h"

#include <cstdlib>

#include "base/fs.h"
#include "guards/guards.h"
#include "guards/proc_tree.h"
#include "update/platform.h"

namespace tv {

void prepareExitForUpdate() { killChildProcesses(); }

InstallPlan programInstallPlan(AppState& app) {
  InstallPlan plan;
  plan.exe = ownExecutablePath();
  plan.stopEngine = [&app] { app.mainEngine->stop(); };
  plan.prepareExit = prepareExitForUpdate;
  plan.relaunchAndExit = [](const std::string& exe) {
    relaunchSelf(exe);
    // The local server and every other task end with the process; nothing is torn down first.
    std::_Exit(0);
  };
  return plan;
}

}  // namespace tv
