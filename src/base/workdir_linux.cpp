#include <cstdlib>

#include "base/fs.h"
#include "base/workdir.h"

namespace tv {

std::string userConfigDir() {
  // Like the XDG base-directory rules: a relative XDG_CONFIG_HOME is ignored.
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && x[0] == '/') return x;
  if (const char* h = std::getenv("HOME"); h && h[0] != '\0') return joinPath(h, ".config");
  return {};
}

// Folders are hidden by their name on Linux; there is no attribute to set.
void hideDir(const std::string&) {}

}  // namespace tv
