/*
 * Works out the work folder's path afresh on every call, caching nothing.
 */
#include "base/workdir.h"

#include <filesystem>

#include "base/fs.h"

namespace tv {

std::string workDir() {
  const std::string base = userConfigDir();
  if (!base.empty()) return joinPath(base, "Tarvelin");
  std::error_code ec;
  // With ec, failure gives an empty path, not an exception.
  const std::u8string cwd = std::filesystem::current_path(ec).u8string();
  return joinPath(std::string(cwd.begin(), cwd.end()), "Tarvelin");
}

}  // namespace tv
