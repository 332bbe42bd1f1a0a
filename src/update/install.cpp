#include "update/install.h"

#include <zlib.h>

#include <thread>

#include "base/ascii.h"
#include "base/fs.h"
#include "guards/guards.h"
#include "logging/log.h"
#include "update/download.h"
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
    const Error& e = got.status.error();
    if (got.refused) {
      progress.setPhase(refusedIn);
      progress.setUpdErr(e.message());
    } else if (isWrongSize(e)) {
      cleanupRun(newExe);
      progress.setUpdErr("اندازهٔ فایل دانلودشده نادرست است");
    } else {
      // A single stream's work file stays for the next run to resume.
      progress.setUpdErr("دانلود ناموفق: " + e.message());
    }
    return;
  }
  updLog("تأیید صحت موفق (SHA-256 + اندازه + %s)", executableKind());
  if (plan.afterVerify) plan.afterVerify(newExe);
  progress.setPhase("install");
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
  updLog("فایل با موفقیت جایگزین شد");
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

}  // namespace tv
