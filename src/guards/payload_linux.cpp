#include "base/fs.h"
#include "base/workdir.h"
#include "guards/payload.h"

namespace tv {

// Folders are hidden by their name on Linux; there is no attribute to set.
void hideDir(const std::string&) {}

// The tunnel uses /dev/net/tun on Linux; there is no driver DLL to put in place.
void wintunSetup() {}

// The proxy core image is not embedded yet: the path is where it will be extracted.
std::string singBoxSetup() {
  const std::string dir = workDir();
  makeDirs(dir);
  hideDir(dir);
  return joinPath(dir, "sing-box");
}

}  // namespace tv
