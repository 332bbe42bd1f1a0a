#include "support/wine_linux.h"

#include <cstdlib>
#include <filesystem>

namespace tv::test {

std::string windowsExe(const std::string& name) {
  const std::string path = std::string(TARVELIN_WINDOWS_BIN_DIR) + "/" + name;
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec) ? path : "";
}

std::string windowsExeMissing(const std::string& name) {
  return std::string(TARVELIN_WINDOWS_BIN_DIR) + "/" + name +
         " is missing: build the Windows executables first (bash scripts/build-win.sh)";
}

bool runningInCI() {
  const char* ci = std::getenv("CI");
  return ci && *ci && std::string(ci) != "0" && std::string(ci) != "false";
}

std::string winePrefix() {
  const std::string prefix =
      std::filesystem::path(TARVELIN_WINDOWS_BIN_DIR).parent_path().string() + "/wineprefix";
  const std::string cmd = "bash " + std::string(TARVELIN_SOURCE_DIR) + "/scripts/wine-prefix.sh '" +
                          prefix + "' >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << "could not make the Wine prefix " << prefix;
  return prefix;
}

std::string wineRunScript() { return std::string(TARVELIN_SOURCE_DIR) + "/scripts/wine-run.sh"; }

std::vector<std::string> wineArgs(const std::string& prefix, const std::string& exe,
                                  const std::vector<std::string>& args) {
  std::vector<std::string> out{prefix, exe};
  out.insert(out.end(), args.begin(), args.end());
  return out;
}

}  // namespace tv::test
