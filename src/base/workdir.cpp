#include "base/workdir.h"

#include <filesystem>

#include "base/fs.h"

namespace tv {

std::string workDir() {
  const std::string base = userConfigDir();
  if (!base.empty()) return joinPath(base, "Tarvelin");
  std::error_code ec;
  return joinPath(std::filesystem::current_path(ec).string(), "Tarvelin");
}

}  // namespace tv
