#include "base/fs.h"
#include "base/workdir.h"
#include "guards/guards.h"
#include "guards/payload.h"

namespace tv {

namespace {
#ifdef _WIN32
constexpr const char* coreName = "sing-box.exe";
#else
constexpr const char* coreName = "sing-box";
#endif
}  // namespace

// The core extracted into the work folder; otherwise one shipped beside the executable.
std::string singBoxPath() {
  const std::string extracted = joinPath(workDir(), coreName);
  if (fileExists(extracted)) return extracted;
  const std::string exeDir = parentDir(ownExecutablePath());
  for (const std::string& candidate :
       {joinPath(joinPath(exeDir, "bin"), coreName), joinPath(exeDir, coreName)}) {
    if (fileExists(candidate)) return candidate;
  }
  return joinPath("bin", coreName);
}

}  // namespace tv
