#include "support/test_util.h"

#include <algorithm>
#include <filesystem>

namespace tv::test {

std::vector<std::string> strayFiles(const std::string& dir, const std::vector<std::string>& known) {
  std::vector<std::string> stray;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    const auto name = e.path().filename().string();
    if (std::find(known.begin(), known.end(), name) == known.end()) stray.push_back(name);
  }
  return stray;
}

}  // namespace tv::test
