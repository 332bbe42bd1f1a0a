/*
 * Unpacks the embedded rule sets into the work folder, where the configuration refers to them by
 * path.
 */
#include "proxy/bypass_rules.h"

#include "base/embedded.h"
#include "base/fs.h"
#include "base/workdir.h"

namespace tv {

std::string rulesDir() { return joinPath(workDir(), "rules"); }

void writeRule(const std::string& path, std::string_view data) {
  const auto size = fileSize(path);
  // A missing file yields no size and so falls through to the write.
  if (size && *size == data.size()) return;
  (void)writeFileAtomic(path, data);
}

void rulesSetup() {
  const std::string dir = rulesDir();
  makeDirs(dir);
  // A payload that isn't found is skipped without stopping the other.
  if (auto site = payloadFiles.find("geositeIR")) writeRule(joinPath(dir, "geosite-ir.srs"), *site);
  if (auto ip = payloadFiles.find("geoipIR")) writeRule(joinPath(dir, "geoip-ir.srs"), *ip);
}

}  // namespace tv
