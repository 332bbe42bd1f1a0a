/*
 * Answers both calls with the same error; the given path is ignored.
 */
#include "base/admin_dir.h"

namespace tv {

Result<std::string> adminOnlyDir() {
  return Error("no administrators' folder: the program runs as its user");
}

Result<std::string> adminOnlyDirAt(const std::string&) { return adminOnlyDir(); }

}  // namespace tv
