#include <fcntl.h>
#include <linux/capability.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstring>

#include "base/format.h"
#include "base/fs.h"
#include "base/trim.h"
#include "engine/process.h"
#include "update/package.h"

namespace tv {
namespace {

// The last line the helper (or pkexec) wrote: the helper ends with its reason.
std::string lastLine(const std::string& outputPath) {
  auto out = readFileTail(outputPath, 4096);
  if (!out) return {};
  std::string_view text = trimSpace(*out);
  const auto nl = text.rfind('\n');
  return std::string(nl == std::string_view::npos ? text : text.substr(nl + 1));
}

// Runs pkexec with args and waits; its exit code, or the error of starting it.
Result<int> runPkexec(const std::vector<std::string>& args, const std::string& outputPath) {
  LaunchOptions launch;
  launch.path = kPkexec;
  launch.args = args;
  launch.outputPath = outputPath;
  auto child = ChildProcess::start(launch);
  if (!child) return child.error();
  return (*child)->wait();
}

// What pkexec's own exit codes mean for the user; "" for any other code.
std::string authorisationFailure(int code) {
  if (code == 126) return "اجازهٔ مدیر سیستم داده نشد";
  if (code == 127) return "اجازهٔ مدیر سیستم به دست نیامد";
  return {};
}

}  // namespace

bool runningFromPackage(const std::string& exe) {
  if (exe != kPackagedExe) return false;
  // Asked of the package manager rather than read from its database, whose layout is its own.
  LaunchOptions query;
  query.path = "/usr/bin/dpkg-query";
  query.args = {"--search", kPackagedExe};
  auto child = ChildProcess::start(query);
  return child && (*child)->wait() == 0;
}

bool isDebianArchive(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // The global header, then the first member's 16-byte name field.
  char head[8 + 16];
  const bool ok = read(fd, head, sizeof head) == static_cast<ssize_t>(sizeof head) &&
                  std::memcmp(head, "!<arch>\ndebian-binary", 21) == 0;
  close(fd);
  return ok;
}

Status installPackage(const std::string& descriptor, const std::string& signature,
                      const std::string& package, const std::string& outputPath) {
  auto code = runPkexec({kInstallHelper, descriptor, signature, package}, outputPath);
  if (!code)
    return Error("اجرای نصب‌کنندهٔ بروزرسانی ناموفق: " +
                 code.error().message());
  if (*code == 0) return {};
  if (std::string denied = authorisationFailure(*code); !denied.empty()) {
    return Error("نصب بروزرسانی انجام نشد: " + denied);
  }
  const std::string reason = lastLine(outputPath);
  switch (*code) {
    case kHelperRefused:
      return Error(
          "نصب‌کنندهٔ سیستم بستهٔ بروزرسانی را نپذیرفت: " +
          reason);
    case kHelperDpkg:
      return Error("نصب بستهٔ بروزرسانی با dpkg ناموفق بود: " + reason);
    default:
      return Error(
          sprintf("نصب‌کنندهٔ بروزرسانی با کد %d پایان یافت: %s",
                  *code, reason));
  }
}

bool hasNetworkAdmin(const std::string& path) {
  vfs_ns_cap_data cap{};
  const ssize_t n = getxattr(path.c_str(), "security.capability", &cap, sizeof cap);
  if (n < static_cast<ssize_t>(XATTR_CAPS_SZ_2)) return false;
  constexpr __u32 bit = 1u << CAP_NET_ADMIN;  // in the first word of the sets
  return (cap.magic_etc & VFS_CAP_FLAGS_EFFECTIVE) && (cap.data[0].permitted & bit);
}

Status grantNetworkAdmin(const std::string& path, const std::string& outputPath) {
  auto code = runPkexec({kSetcap, "cap_net_admin=ep", path}, outputPath);
  if (!code) return Error("اجرای pkexec ناموفق: " + code.error().message());
  if (std::string denied = authorisationFailure(*code); !denied.empty()) return Error(denied);
  if (*code != 0)
    return Error(sprintf("setcap با کد %d پایان یافت: %s", *code, lastLine(outputPath)));
  if (!hasNetworkAdmin(path)) return Error("فایل جدید دسترسی CAP_NET_ADMIN ندارد");
  return {};
}

}  // namespace tv
