/*
 * Builds one text report from the caller's state, the in-memory log and the ends of two files in
 * workDir, in that order.
 */
#include "logging/diag.h"

#include "base/format.h"
#include "base/fs.h"
#include "base/settings.h"
#include "logging/log.h"

namespace tv {

std::string buildDiag(const DiagInputs& in) {
  std::string out = sprintf("Tarvelin %s (build %d) \u2014 %s/%s\n", appVersion, appBuild,
                            TARVELIN_BUILD_OS, TARVELIN_BUILD_ARCH);
  out += sprintf("connected=%v server=%q id=%q bypass=%v autoConnect=%v launchOnBoot=%v\n",
                 in.connected, in.serverName, in.serverID, in.bypass, in.autoConnect,
                 in.launchOnBoot);
  out += "\n=== app log ===\n";
  // getLogs returns a copy taken under the ring's lock, so lines logged during this loop are not
  // included.
  for (const auto& line : getLogs()) {
    out += line;
    out += '\n';
  }
  const std::pair<const char*, const char*> files[] = {{"update.log", "update.log"},
                                                       {"box.log", "box.log (tail)"}};
  for (const auto& [name, title] : files) {
    out += "\n=== ";
    out += title;
    out += " ===\n";
    // When no tail comes back, the section still appears, with "(none)" under its heading.
    auto tail = readFileTail(joinPath(in.workDir, name), 4000);
    out += tail ? *tail : std::string("(none)\n");
  }
  return out;
}

}  // namespace tv
