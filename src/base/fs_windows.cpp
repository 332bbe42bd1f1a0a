/*
 * Replaces a file through a temporary one that is written, flushed, closed and then moved over the
 * target, and finds the program's own path. Names are widened to UTF-16 for the system calls and
 * narrowed on the way back.
 */
#include <windows.h>

#include <atomic>

#include "base/format.h"
#include "base/fs.h"
#include "base/win_text.h"

namespace tv {
namespace {

// The default code is read at the call, so callers build the error before CloseHandle or
// DeleteFileW can change it.
Error fileError(std::string_view what, const std::string& path, DWORD code = GetLastError()) {
  return Error(sprintf("%s %s: %s", what, path, windowsErrorText(code)));
}

}  // namespace

// Windows has no permission bits of this kind; a file in the user's profile is the user's own.
Status writeFileAtomic(const std::string& path, std::string_view data, unsigned) {
  static std::atomic<unsigned> counter{0};
  const std::string tmp = sprintf("%s.tmp-%d-%d", path, static_cast<int>(GetCurrentProcessId()),
                                  counter.fetch_add(1));
  const std::wstring wtmp = widen(tmp);
  HANDLE f = CreateFileW(wtmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return fileError("open", tmp);
  while (!data.empty()) {
    // WriteFile takes a 32-bit length, so data goes out in pieces of at most 1 GiB.
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1u << 30));
    DWORD done = 0;
    // A write of zero bytes counts as failure, or the loop would never end.
    if (!WriteFile(f, data.data(), want, &done, nullptr) || done == 0) {
      Error e = fileError("write", tmp);
      CloseHandle(f);
      DeleteFileW(wtmp.c_str());
      return e;
    }
    data.remove_prefix(done);
  }
  if (!FlushFileBuffers(f)) {
    Error e = fileError("write", tmp);
    CloseHandle(f);
    DeleteFileW(wtmp.c_str());
    return e;
  }
  // The handle shares nothing, so the move would fail while it is open.
  CloseHandle(f);
  if (!MoveFileExW(wtmp.c_str(), widen(path).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    Error e = fileError("rename", path);
    DeleteFileW(wtmp.c_str());
    return e;
  }
  return {};
}

std::string ownExecutablePath() {
  // MAX_PATH is not the limit for long paths: grow until the name fits.
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return {};
    // A cut-off name returns the full buffer size, so only a smaller count means it fitted.
    if (n < buf.size()) return narrow(std::wstring_view(buf.data(), n));
    // Doubling from 260 ends at 33280, the last size tried.
    if (buf.size() >= 32768) return {};
    buf.resize(buf.size() * 2);
  }
}

}  // namespace tv
