#include "update/package.h"

namespace tv {

// The Windows program runs elevated and replaces itself; no package manager owns it.
bool runningFromPackage(const std::string&) { return false; }

bool isDebianArchive(const std::string&) { return false; }

Status installPackage(const std::string&, const std::string&, const std::string&,
                      const std::string&) {
  return Error("نصب بسته در این سیستم پشتیبانی نمی‌شود");
}

bool hasNetworkAdmin(const std::string&) { return false; }

Status grantNetworkAdmin(const std::string&, const std::string&) {
  return Error("نصب بسته در این سیستم پشتیبانی نمی‌شود");
}

}  // namespace tv
