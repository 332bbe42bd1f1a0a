/*
 * Copies the caller's files into a fresh folder, judges the copies and hands the package to dpkg.
 * The descriptor's signature is checked before its text is parsed, and the descriptor then
 * supplies the size, hash and build that the package must match, so the steps of checkAndInstall
 * can't be reordered. The package's own fields and the installed version come from dpkg's tools
 * through run. A failed step returns at once with an outcome, and installUpdateAsRoot then removes
 * the folder whatever that outcome was.
 */
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>

#include "base/ascii.h"
#include "base/format.h"
#include "base/trim.h"
#include "update/check.h"
#include "update/install_helper.h"
#include "update/package.h"
#include "update/platform.h"
#include "update/signature.h"

namespace tv {
namespace {

// Both limits apply while copying, before the signature has been checked, so an unsigned file
// can't fill the disk or memory.
constexpr std::int64_t kMaxDescriptorBytes = 64 * 1024;
constexpr std::int64_t kMaxSignatureBytes = 200;

HelperOutcome refused(std::string why) { return {kHelperRefused, std::move(why)}; }
HelperOutcome failed(std::string why) { return {kHelperFailed, std::move(why)}; }

// The environment of everything the helper runs: nothing of the caller's.
char* const kCleanEnv[] = {const_cast<char*>("PATH=/usr/sbin:/usr/bin:/sbin:/bin"),
                           const_cast<char*>("LC_ALL=C"),
                           const_cast<char*>("DEBIAN_FRONTEND=noninteractive"), nullptr};

struct Ran {
  int code = -1;       // the exit code; -1 when it could not run or was killed
  std::string output;  // standard output when captured
};

// Runs argv with the clean environment and waits. Standard output is captured when asked for,
// else it joins standard error (which the caller of the helper reads).
Ran run(const std::vector<std::string>& args, bool capture) {
  Ran r;
  int pipeFds[2] = {-1, -1};
  if (capture && pipe2(pipeFds, O_CLOEXEC) != 0) return r;
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  // The duplicate on descriptor 1 loses close-on-exec and survives into the child, while the
  // pipe's originals and other inherited descriptors from 3 up are closed.
  posix_spawn_file_actions_adddup2(&fa, capture ? pipeFds[1] : 2, 1);
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), kCleanEnv);
  posix_spawn_file_actions_destroy(&fa);
  if (capture) {
    // The parent's write end has to go first, or the read loop would never see end of file.
    close(pipeFds[1]);
    if (rc == 0) {
      char buf[4096];
      for (ssize_t n; (n = read(pipeFds[0], buf, sizeof buf)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        // Past the cap, output is dropped but still read, so a talkative child doesn't block on a
        // full pipe.
        if (r.output.size() < (1 << 20)) r.output.append(buf, static_cast<std::size_t>(n));
      }
    }
    close(pipeFds[0]);
  }
  if (rc != 0) return r;
  int st = 0;
  while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(st)) r.code = WEXITSTATUS(st);
  return r;
}

// The folder only root can write, made when missing; a folder of anyone else's, a link, or one
// others may write into is refused.
bool rootOnlyFolder(const std::string& path) {
  (void)mkdir(path.c_str(), 0700);
  // mkdir's result doesn't matter, since the folder may already exist; what lstat finds decides.
  // Mode 0755 passes, while 0775 & 022 leaves 020 and is refused.
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == 0 &&
         (st.st_mode & 022) == 0;
}

// Copies a regular file of at most maxBytes into dst (created new, root's only). The source is
// opened without following a final link and without blocking, so neither a link nor a pipe
// stands in for a file; what is read is what is checked, whatever the source becomes later.
Status copyIn(const std::string& src, const std::string& dst, std::int64_t maxBytes) {
  const int in = open(src.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (in < 0) return Error(sprintf("باز کردن %s ناموفق: %s", src, std::strerror(errno)));
  struct stat st {};
  // fstat asks about the open file, so swapping the path after open can't change the answer.
  if (fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(in);
    return Error(sprintf("%s یک فایل معمولی نیست", src));
  }
  const int out = open(dst.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (out < 0) {
    const int e = errno;
    close(in);
    return Error(sprintf("ساختن %s ناموفق: %s", dst, std::strerror(e)));
  }
  std::string buf(1 << 20, '\0');
  std::int64_t total = 0;
  std::string err;
  for (;;) {
    const ssize_t n = read(in, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) err = sprintf("خواندن %s ناموفق: %s", src, std::strerror(errno));
    if (n <= 0) break;
    total += n;
    // Counted before writing: with a limit of 200, 200 bytes pass and a 201st ends the copy with
    // an error. A partial dst stays behind until the caller's folder is removed.
    if (total > maxBytes) {
      err = sprintf("%s بزرگ‌تر از آن است که باید باشد", src);
      break;
    }
    // write may take less than it was given, so the loop resumes at done; an interrupted write
    // moves nothing and is tried again.
    for (ssize_t done = 0; done < n && err.empty();) {
      const ssize_t w = write(out, buf.data() + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno != EINTR) err = sprintf("نوشتن %s ناموفق: %s", dst, std::strerror(errno));
      if (w > 0) done += w;
    }
    if (!err.empty()) break;
  }
  close(in);
  if (close(out) != 0 && err.empty())
    err = sprintf("نوشتن %s ناموفق: %s", dst, std::strerror(errno));
  if (!err.empty()) return Error(err);
  return {};
}

Result<std::string> readSmall(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Error(sprintf("باز کردن %s ناموفق: %s", path, std::strerror(errno)));
  std::string data;
  char buf[4096];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    data.append(buf, static_cast<std::size_t>(n));
  }
  close(fd);
  return data;
}

// The value of "Field: value" in dpkg-deb's output.
std::string field(const std::string& fields, std::string_view name) {
  // The colon and space are part of the match, so a longer field name with the same start doesn't
  // count. "Version: 1.4-57" gives "1.4-57"; an absent field gives an empty string, which the
  // caller's comparisons refuse.
  const std::string key = std::string(name) + ": ";
  for (std::size_t at = 0; at < fields.size();) {
    std::size_t end = fields.find('\n', at);
    if (end == std::string::npos) end = fields.size();
    std::string_view line(fields.data() + at, end - at);
    if (line.substr(0, key.size()) == key) return std::string(trimSpace(line.substr(key.size())));
    at = end + 1;
  }
  return {};
}

// The checks and the installation, on the copies in the private folder.
HelperOutcome checkAndInstall(const std::vector<std::string>& args, std::string_view publicKeyB64,
                              const HelperSystem& sys, const std::string& work) {
  const std::string descPath = work + "/descriptor.json";
  const std::string sigPath = work + "/descriptor.json.sig";
  const std::string debPath = work + "/tarvelin.deb";
  if (Status st = copyIn(args[0], descPath, kMaxDescriptorBytes); !st)
    return refused(st.error().message());
  if (Status st = copyIn(args[1], sigPath, kMaxSignatureBytes); !st)
    return refused(st.error().message());
  auto descriptor = readSmall(descPath);
  auto signature = readSmall(sigPath);
  if (!descriptor || !signature) return failed("خواندن فایل نسخه ناموفق");
  if (!verifyDescriptorSignature(*descriptor, *signature, publicKeyB64)) {
    return refused("امضای فایل نسخه معتبر نیست");
  }
  const auto info = parseDescriptor(*descriptor);
  if (!info || info->DebURL.empty())
    return refused("فایل نسخه بستهٔ نصبی معرفی نمی‌کند");

  // The signed size is the copy limit, which stops a longer package; the stat below catches a
  // shorter one.
  if (Status st = copyIn(args[2], debPath, info->DebSize); !st)
    return refused(st.error().message());
  struct stat st {};
  if (stat(debPath.c_str(), &st) != 0 || st.st_size != info->DebSize) {
    return refused("اندازهٔ بسته با فایل نسخه نمی‌خواند");
  }
  auto hash = sha256File(debPath);
  if (!hash || *hash != asciiLower(info->DebSHA256))
    return refused("SHA-256 بسته با فایل نسخه نمی‌خواند");
  if (!isDebianArchive(debPath)) return refused("فایل یک بستهٔ دبیان نیست");

  const Ran fields =
      run({sys.dpkgDeb, "--field", debPath, "Package", "Architecture", "Version"}, true);
  if (fields.code != 0) return refused("خواندن مشخصات بسته ناموفق");
  const std::string name = field(fields.output, "Package");
  const std::string arch = field(fields.output, "Architecture");
  const std::string version = field(fields.output, "Version");
  if (name != "tarvelin") return refused(sprintf("نام بسته %q است، نه \"tarvelin\"", name));
  if (arch != "amd64") return refused(sprintf("معماری بسته %q است، نه \"amd64\"", arch));
  // An unparsable version yields nullopt, which equals no build number and is refused too.
  if (buildOfPackageVersion(version) != info->Build) {
    return refused(
        sprintf("نسخهٔ بسته %q با build %d فایل نسخه نمی‌خواند",
                version, info->Build));
  }

  const Ran installed = run(
      {sys.dpkgQuery, "--show", "--showformat=${db:Status-Status} ${Version}", "tarvelin"}, true);
  const std::string state = std::string(trimSpace(installed.output));
  // A package removed with its configuration kept is still known to dpkg-query, but its state is
  // "config-files", so the prefix test refuses it.
  if (installed.code != 0 || state.rfind("installed ", 0) != 0)
    return refused("بستهٔ tarvelin نصب نیست");
  // Skips the ten characters of "installed ", so "installed 1.4-57" leaves "1.4-57".
  const std::string current = state.substr(10);
  const auto currentBuild = buildOfPackageVersion(current);
  // Both orders must agree. With 2.0-57 installed, 1.9-58 has the higher build, yet dpkg sorts it
  // lower, so it is refused.
  if (!currentBuild || info->Build <= *currentBuild ||
      run({sys.dpkg, "--compare-versions", version, "gt", current}, false).code != 0) {
    return refused(sprintf(
        "نسخهٔ بسته (%s) از نسخهٔ نصب‌شده (%s) جدیدتر نیست",
        version, current));
  }

  // Installs the copy that was checked, not the caller's path, which may hold something else by
  // now.
  const Ran dpkg = run({sys.dpkg, "--install", debPath}, false);
  if (dpkg.code != 0) return {kHelperDpkg, sprintf("dpkg با کد %d پایان یافت", dpkg.code)};
  return {0, sprintf("نصب شد: tarvelin %s", version)};
}

}  // namespace

std::optional<std::int64_t> buildOfPackageVersion(std::string_view version) {
  // The last dash splits, as the upstream part may hold dashes itself: "1.4-rc-57" gives 57.
  const auto dash = version.rfind('-');
  if (dash == std::string_view::npos || dash == 0) return std::nullopt;
  const std::string_view rev = version.substr(dash + 1);
  std::int64_t build = 0;
  const auto [end, ec] = std::from_chars(rev.data(), rev.data() + rev.size(), build);
  // A build has one accepted spelling: "1.4-057", "1.4-57a", "1.4-0" and a bare "1.4-" give
  // nullopt, as does a number too large for 64 bits.
  if (ec != std::errc() || end != rev.data() + rev.size() || rev.empty() || rev[0] == '0' ||
      build <= 0) {
    return std::nullopt;
  }
  return build;
}

HelperOutcome installUpdateAsRoot(const std::vector<std::string>& args,
                                  std::string_view publicKeyB64, const HelperSystem& sys) {
  if (args.size() != 3)
    return {kHelperUsage, "کاربرد: tarvelin-install-update DESCRIPTOR SIGNATURE PACKAGE"};
  if (geteuid() != 0) return {kHelperUsage, "این برنامه باید با دسترسی root اجرا شود"};
  umask(022);
  if (!rootOnlyFolder(sys.workRoot))
    return failed(sprintf("پوشهٔ %s متعلق به root نیست", sys.workRoot));
  // mkdtemp fills in the X's in place and makes the folder with mode 0700, so concurrent runs get
  // separate folders.
  std::string work = sys.workRoot + "/update-XXXXXX";
  if (!mkdtemp(work.data()))
    return failed(sprintf("ساختن پوشهٔ کار ناموفق: %s", std::strerror(errno)));
  HelperOutcome out = checkAndInstall(args, publicKeyB64, sys, work);
  // This overload reports through ec instead of throwing, so a failed cleanup can't replace the
  // outcome.
  std::error_code ec;
  std::filesystem::remove_all(work, ec);
  return out;
}

}  // namespace tv
