#include "base/held_file_windows.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "base/format.h"
#include "base/fs.h"
#include "base/win_text.h"

namespace tv {
namespace {

bool holds(HANDLE file, std::string_view bytes) {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file, &size) || static_cast<std::uint64_t>(size.QuadPart) != bytes.size()) {
    return false;
  }
  std::vector<char> buf(1 << 16);
  for (std::size_t at = 0; at < bytes.size();) {
    DWORD got = 0;
    const DWORD want = static_cast<DWORD>(std::min(buf.size(), bytes.size() - at));
    if (!ReadFile(file, buf.data(), want, &got, nullptr) || got == 0) return false;
    if (bytes.substr(at, got) != std::string_view(buf.data(), got)) return false;
    at += got;
  }
  return true;
}

}  // namespace

Result<HANDLE> holdFileWith(const std::string& path, std::string_view bytes, unsigned mode) {
  const std::wstring wide = widen(path);
  for (int attempt = 0;; ++attempt) {
    // Read access and read sharing only: no one may write, rename or delete the file while the
    // handle lives, and a writer already there makes the open fail.
    HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      if (holds(h, bytes)) return h;
      CloseHandle(h);
    }
    if (attempt == 1) return Error(sprintf("%s does not hold what it should", path));
    if (Status st = writeFileAtomic(path, bytes, mode); !st) return st.error();
  }
}

}  // namespace tv
