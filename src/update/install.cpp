#include "update/install.h"

#include <zlib.h>

#include <filesystem>
#include <functional>
#include <thread>

#include "base/ascii.h"
#include "base/fs.h"
#include "base/user_errors.h"
#include "guards/guards.h"
#include "logging/log.h"
#include "update/download.h"
#include "update/package.h"
#include "update/part_file.h"
#include "update/platform.h"

namespace tv {
namespace {

// Deletes what a failed run left in the temporary folder.
void cleanupRun(const std::string& newExe) {
  for (const char* suffix : {"", ".gz", ".gz.part", ".part"}) removeFile(newExe + suffix);
}

// The checks every downloaded executable must pass; the failure text for the page, or "".
std::string verify(const UpdateInfo& info, const std::string& path) {
  const auto size = fileSize(path);
  if (!size || static_cast<std::int64_t>(*size) != info.Size) {
    return "اندازهٔ فایل دانلودشده نادرست است";
  }
  auto hash = sha256File(path);
  if (!hash || *hash != asciiLower(info.SHA256)) return "تأیید صحت (SHA-256) ناموفق بود؛ بروزرسانی لغو شد";
  if (!isExecutableImage(path)) return "فایل دانلودشده معتبر نیست";
  return {};
}

// The most a gzip form of an executable of size bytes may take: gzip adds a little to what it
// cannot compress, and its header may carry a name. 0 (no bound) when the size is unknown.
std::int64_t gzipBound(std::int64_t size) { return size > 0 ? size + size / 8 + (64 << 10) : 0; }

// Ends a run whose download did not bring a file that passed its checks: a refused file with
// the check's text in the phase that found it, a wrong size after cleanUp, anything else as a
// failed download (a single stream's work file stays for the next run to resume).
void reportFailedDownload(UpdateProgress& progress, const DownloadResult& got,
                          const std::string& refusedIn, const std::function<void()>& cleanUp) {
  const Error& e = got.status.error();
  if (got.refused) {
    progress.setPhase(refusedIn);
    progress.setUpdErr(e.message());
  } else if (e.is(ErrorKind::MirrorWrongSize)) {
    cleanUp();
    progress.setUpdErr("اندازهٔ فایل دانلودشده نادرست است");
  } else {
    progress.setUpdErr("دانلود ناموفق: " + e.message());
  }
}

// The end every successful run shares: the page sees "done", the engine stops and the program
// hands over to the installed executable.
void finishAndRelaunch(UpdateProgress& progress, const UpdateInfo& info, const InstallPlan& plan) {
  progress.update([](UpdateProgressData& d) {
    d.percent = 100;
    d.done = true;
    d.phase = "restart";
  });
  std::this_thread::sleep_for(plan.linger);
  if (plan.stopEngine) plan.stopEngine();
  updLog("آمادهسازی خروج: حذف آیکون تری و بستن پروسههای WebView2…");
  if (plan.prepareExit) plan.prepareExit();
  updLog("اجرای نسخهٔ جدید (build %d) و خروجِ کاملِ نسخهٔ فعلی (PID %d)", info.Build,
         currentProcessID());
  if (plan.relaunchAndExit) plan.relaunchAndExit(plan.exe);
}

// The installed program's update: the signed package, checked here like an executable and again
// by the root helper, which installs it with dpkg so that its maintainer scripts grant the
// network capability to the new program.
void runPackageUpdate(const UpdateSource& source, UpdateProgress& progress, const UpdateInfo& info,
                      const InstallPlan& plan, const std::string& dir) {
  if (info.DebURL.empty()) {
    progress.setUpdErr("برای این نسخه بستهٔ نصب سیستم منتشر نشده است");
    return;
  }
  const std::string base = joinPath(dir, newExeName(info.Build));
  const std::string deb = base + ".deb";
  const auto cleanup = [&] {
    for (const char* suffix : {".deb", ".deb.part", ".json", ".json.sig", ".log"})
      removeFile(base + suffix);
  };
  std::string refusedIn;
  const auto check = [&](const std::string&) -> Status {
    updLog("دانلود و باز کردن کامل شد");
    progress.setPhase("verify");
    std::string failed;
    const auto size = fileSize(deb);
    if (!size || static_cast<std::int64_t>(*size) != info.DebSize) {
      failed = "اندازهٔ فایل دانلودشده نادرست است";
    } else if (auto hash = sha256File(deb); !hash || *hash != asciiLower(info.DebSHA256)) {
      failed = "تأیید صحت (SHA-256) ناموفق بود؛ بروزرسانی لغو شد";
    } else if (!isDebianArchive(deb)) {
      failed = "فایل دانلودشده معتبر نیست";
    }
    if (failed.empty()) return {};
    removeFile(deb);
    refusedIn = "verify";
    progress.setPhase("download");
    return Error(std::move(failed));
  };
  DownloadResult got = downloadUpdate(source, progress, info.DebURL, deb,
                                      ExpectedSize::exactly(info.DebSize), check);
  if (!got) {
    reportFailedDownload(progress, got, refusedIn, cleanup);
    return;
  }
  updLog("تأیید صحت موفق (SHA-256 + اندازه + deb)");
  progress.setPhase("install");
  // The helper trusts none of this: it copies the three files where only root can write and
  // checks the signature, the package's hash and size, its name, architecture and build itself.
  Status installed = writeFileAtomic(base + ".json", info.Descriptor, 0644);
  if (installed) installed = writeFileAtomic(base + ".json.sig", info.Signature, 0644);
  if (installed) {
    updLog("نصب بستهٔ نسخهٔ جدید با اجازهٔ مدیر سیستم (pkexec)");
    installed = installPackage(base + ".json", base + ".json.sig", deb, base + ".log");
  }
  if (!installed) {
    if (auto out = readFileTail(base + ".log", 2048); out && !out->empty()) {
      updLog("خروجی نصب‌کننده: %s", *out);
    }
    cleanup();
    updLog("نصب ناموفق: %v", installed.error());
    progress.setUpdErr(installed.error().message());
    return;
  }
  cleanup();
  updLog("بستهٔ نسخهٔ جدید نصب شد");
  finishAndRelaunch(progress, info, plan);
}

}  // namespace

Status gunzip(const std::string& src, const std::string& dst, std::int64_t maxBytes) {
  gzFile in = gzopen(src.c_str(), "rb");
  if (!in) return errorf("open %s: failed", src);
  auto out = PartFile::open(dst, PartFile::Mode::Truncate);
  if (!out) {
    gzclose(in);
    return out.error();
  }
  std::string buf(1 << 20, '\0');
  std::int64_t written = 0;
  std::optional<Error> failure;
  for (;;) {
    const int n = gzread(in, buf.data(), static_cast<unsigned>(buf.size()));
    if (n < 0) {
      int code = 0;
      const char* msg = gzerror(in, &code);
      failure = Error(msg ? msg : "gzip: read error");
      break;
    }
    if (n == 0) break;
    // zlib would pass a file that is not gzip through as it is.
    if (written == 0 && gzdirect(in)) {
      failure = Error("gzip: not a gzip file");
      break;
    }
    written += n;
    if (written > maxBytes) {
      failure = Error("gzip: more data than the update's size");
      break;
    }
    if (Status w = (*out)->append(std::string_view(buf.data(), static_cast<std::size_t>(n))); !w) {
      failure = w.error();
      break;
    }
  }
  // gzread ends quietly at a stream cut short; gzclose_r then reports it.
  const int closedIn = gzclose_r(in);
  Status closedOut = (*out)->close();
  if (failure) return *failure;
  if (closedIn != Z_OK) return Error(closedIn == Z_BUF_ERROR ? "gzip: unexpected end of file" : "gzip: damaged data");
  if (!closedOut) return closedOut.error();
  return {};
}

void runUpdate(const UpdateSource& source, UpdateProgress& progress, const UpdateInfo& info,
               const InstallPlan& plan) {
  updLog("=== شروع بروزرسانی به نسخهٔ %s (build %d) ===", info.Version, info.Build);
  if (plan.exe.empty()) {
    progress.setUpdErr("مسیر برنامهٔ در حال اجرا پیدا نشد");
    return;
  }
  std::string dir = plan.tempDir;
  if (dir.empty()) {
    auto made = updateTempDir();
    if (!made) {
      progress.setUpdErr(made.error().message());
      return;
    }
    dir = *made;
  }
  // A run that ends without leaving a work file to resume leaves no empty private folder either
  // (the next run makes a new one); a successful run never gets here, its process has ended.
  const struct DropIfEmpty {
    std::string dir;
    ~DropIfEmpty() {
      std::error_code ec;
      if (!dir.empty()) std::filesystem::remove(dir, ec);  // only an empty folder goes
    }
  } dropIfEmpty{plan.tempDir.empty() ? dir : std::string()};
  if (source.packaged) {
    runPackageUpdate(source, progress, info, plan, dir);
    return;
  }
  const std::string newExe = joinPath(dir, newExeName(info.Build));

  // The compressed form when there is one; its size is not signed, only bounded.
  const bool compressed = !info.GzURL.empty();
  const std::string fetched = compressed ? newExe + ".gz" : newExe;
  const ExpectedSize size = compressed ? ExpectedSize::atMost(gzipBound(info.Size))
                                       : ExpectedSize::exactly(info.Size);
  // Every mirror's file is decompressed and checked before the next mirror could be needed, so a
  // mirror with a wrong file sends the update on to the next one instead of ending it.
  std::string refusedIn;  // the phase in which the last refused file was found wrong
  const auto check = [&](const std::string&) -> Status {
    if (compressed) {
      if (Status st = gunzip(fetched, newExe, info.Size); !st) {
        cleanupRun(newExe);
        refusedIn = "download";
        return Error("باز کردن فایل فشرده ناموفق: " + st.error().message());
      }
      removeFile(fetched);
    }
    updLog("دانلود و باز کردن کامل شد");
    progress.setPhase("verify");
    if (std::string failed = verify(info, newExe); !failed.empty()) {
      cleanupRun(newExe);
      refusedIn = "verify";
      progress.setPhase("download");
      return Error(std::move(failed));
    }
    return {};
  };
  DownloadResult got =
      downloadUpdate(source, progress, compressed ? info.GzURL : info.URL, fetched, size, check);
  if (!got) {
    reportFailedDownload(progress, got, refusedIn, [&] { cleanupRun(newExe); });
    return;
  }
  updLog("تأیید صحت موفق (SHA-256 + اندازه + %s)", executableKind());
  if (plan.afterVerify) plan.afterVerify(newExe);
  progress.setPhase("install");
  // The right to configure the network is a file capability of the old file; the copy put in
  // its place is a new file without it.
  const bool hadNetworkAdmin = hasNetworkAdmin(plan.exe);
  Status swapped = makeExecutable(newExe);
  if (swapped) swapped = swapFiles(plan.exe, newExe);
  if (!swapped) {
    updLog("جایگزینی ناموفق: %v", swapped.error());
    progress.setUpdErr("جایگزینی فایل ناموفق: " + swapped.error().message());
    return;
  }
  removeFile(newExe);
  // The copy was read from a folder every program of the user can write; what counts is the file
  // that will run, so it is checked again where it now is, and the old program comes back when
  // it fails.
  if (std::string failed = verify(info, plan.exe); !failed.empty()) {
    updLog("تأیید صحت فایل نصب‌شده ناموفق: %s", failed);
    (void)restoreOld(plan.exe);
    progress.setPhase("verify");
    progress.setUpdErr(std::move(failed));
    return;
  }
  if (hadNetworkAdmin) {
    // Granted on exactly the new file through the system's authorisation. A new program that
    // could not connect is worse than the old one: without the grant the old file, which still
    // holds the capability, goes back.
    updLog("دادن دسترسی CAP_NET_ADMIN به نسخهٔ جدید با اجازهٔ مدیر سیستم (pkexec)");
    Status granted = grantNetworkAdmin(plan.exe, newExe + ".log");
    // The file may have changed while the grant was asked for; the capability must sit on the
    // checked program only.
    if (granted) {
      if (std::string failed = verify(info, plan.exe); !failed.empty()) granted = Error(failed);
    }
    removeFile(newExe + ".log");
    if (!granted) {
      updLog("دادن دسترسی ناموفق: %v", granted.error());
      (void)restoreOld(plan.exe);
      progress.setUpdErr("دسترسی شبکه به نسخهٔ جدید داده نشد؛ نسخهٔ قبلی برگردانده شد: " +
                         granted.error().message());
      return;
    }
  }
  updLog("فایل با موفقیت جایگزین شد");
  finishAndRelaunch(progress, info, plan);
}

}  // namespace tv
