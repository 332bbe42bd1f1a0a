#pragma once
#include <string>

namespace tv {

struct DiagInputs {
  bool connected = false;
  std::string serverName;
  std::string serverID;
  bool bypass = false;
  bool autoConnect = false;
  bool launchOnBoot = false;
  std::string workDir;
};

// The diagnostics report a user copies for support: state, application log, and the tails of
// update.log and box.log.
std::string buildDiag(const DiagInputs& in);

}  // namespace tv
