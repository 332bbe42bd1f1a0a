#include "guards/payload.h"

#include "base/fs.h"
#include "base/workdir.h"

namespace tv {

std::string rulesDir() { return joinPath(workDir(), "rules"); }

void writeRule(const std::string& path, std::string_view data) {
  const auto size = fileSize(path);
  if (size && *size == data.size()) return;
  (void)writeFileAtomic(path, data);
}

// The rule sets are not compiled into the program yet; the folder is prepared for them.
void rulesSetup() { makeDirs(rulesDir()); }

}  // namespace tv
