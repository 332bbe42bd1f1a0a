/*
 * Fills the update source from the build settings and joins mirror addresses with paths.
 */
#include "update/source.h"

#include "base/fs.h"
#include "base/settings.h"
#include "update/package.h"

namespace tv {

UpdateSource programUpdateSource() {
  const BuildSettings& s = buildSettings();
  UpdateSource src;
  src.mirrors.assign(s.updateMirrors.begin(), s.updateMirrors.end());
  src.publicKey = s.updatePublicKey;
  src.packaged = runningFromPackage(ownExecutablePath());
  return src;
}

// Adds no slash itself, so path must start with one: "m//" and "/a" give "m/a".
std::string mirrorAddress(std::string_view mirror, std::string_view path) {
  while (!mirror.empty() && mirror.back() == '/') mirror.remove_suffix(1);
  return std::string(mirror) + std::string(path);
}

}  // namespace tv
