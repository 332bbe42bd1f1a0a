/*
 * Brings the version and size in the installer's registry key in line with the program that now
 * runs. followInstalledEntry opens the key, checks that its location is the program's folder, then
 * writes the values that differ, so a repeat with nothing new changes nothing. The read helpers
 * turn a missing or wrongly typed value into nullopt: for the location that ends the work, for the
 * other two it counts as different and leads to a write.
 */
#include <windows.h>

#include <optional>

#include "base/win_text.h"
#include "update/installed_entry.h"

namespace tv {
namespace {

// packaging/windows/tarvelin.nsi writes it, in the 64-bit view of the registry.
constexpr const wchar_t* kUninstallKey =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Tarvelin";

std::optional<std::wstring> readString(HKEY key, const wchar_t* name) {
  DWORD type = 0;
  DWORD bytes = 0;
  if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS ||
      (type != REG_SZ && type != REG_EXPAND_SZ)) {
    return std::nullopt;
  }
  // Registry strings may lack a terminator, hence the spare character. "1.4" stored with one takes
  // 8 bytes: the buffer gets 5 characters, is cut to 4, and loses its null below.
  std::wstring value(bytes / sizeof(wchar_t) + 1, L'\0');
  bytes = static_cast<DWORD>(value.size() * sizeof(wchar_t));
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(value.data()), &bytes) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  value.resize(bytes / sizeof(wchar_t));
  while (!value.empty() && value.back() == L'\0') value.pop_back();
  return value;
}

std::optional<DWORD> readDword(HKEY key, const wchar_t* name) {
  DWORD type = 0;
  DWORD value = 0;
  DWORD bytes = sizeof value;
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &bytes) !=
          ERROR_SUCCESS ||
      type != REG_DWORD) {
    return std::nullopt;
  }
  return value;
}

// The folder as a comparable path: its full form without a trailing separator.
std::wstring folderKey(const std::wstring& path) {
  wchar_t full[MAX_PATH * 4];
  const DWORD n = GetFullPathNameW(path.c_str(), MAX_PATH * 4, full, nullptr);
  // GetFullPathNameW returns 0 on failure and the needed length when the buffer is too small; both
  // fall back to path as given. The loop below spares three characters so that "C:\" keeps its
  // separator.
  std::wstring out = n > 0 && n < MAX_PATH * 4 ? std::wstring(full, n) : path;
  while (out.size() > 3 && (out.back() == L'\\' || out.back() == L'/')) out.pop_back();
  return out;
}

bool sameFolder(const std::wstring& a, const std::wstring& b) {
  const std::wstring x = folderKey(a);
  const std::wstring y = folderKey(b);
  // Windows paths normally ignore case, and an ordinal comparison doesn't vary with the user's
  // locale.
  return CompareStringOrdinal(x.c_str(), static_cast<int>(x.size()), y.c_str(),
                              static_cast<int>(y.size()), TRUE) == CSTR_EQUAL;
}

// What the installer counts as the program's size: the files of its folder, in KiB.
DWORD folderKiB(const std::wstring& folder) {
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &found);
  // Zero also stands for a folder that can't be listed; the caller then leaves the stored size
  // alone.
  if (find == INVALID_HANDLE_VALUE) return 0;
  unsigned long long bytes = 0;
  do {
    if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
      bytes += (static_cast<unsigned long long>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
    }
  } while (FindNextFileW(find, &found));
  FindClose(find);
  return static_cast<DWORD>(bytes / 1024);
}

}  // namespace

bool followInstalledEntry(const std::string& exe, std::string_view version) {
  const std::wstring path = widen(exe);
  const std::size_t slash = path.find_last_of(L"\\/");
  if (slash == std::wstring::npos || version.empty()) return false;
  const std::wstring folder = path.substr(0, slash);

  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kUninstallKey, 0,
                    KEY_QUERY_VALUE | KEY_SET_VALUE | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS) {
    return false;  // not installed, or not run by an administrator
  }
  bool changed = false;
  // Another copy of the program, run from elsewhere, leaves the installed one's entry alone.
  if (auto location = readString(key, L"InstallLocation");
      location && sameFolder(*location, folder)) {
    const std::wstring want = widen(version);
    if (readString(key, L"DisplayVersion") != want) {
      // The size counts the terminating null: "1.4" is written as 8 bytes.
      changed = RegSetValueExW(
                    key, L"DisplayVersion", 0, REG_SZ, reinterpret_cast<const BYTE*>(want.c_str()),
                    static_cast<DWORD>((want.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
    }
    if (const DWORD kib = folderKiB(folder); kib > 0 && readDword(key, L"EstimatedSize") != kib) {
      // The |= keeps a version change reported even when this write fails.
      changed |= RegSetValueExW(key, L"EstimatedSize", 0, REG_DWORD,
                                reinterpret_cast<const BYTE*>(&kib), sizeof kib) == ERROR_SUCCESS;
    }
  }
  RegCloseKey(key);
  return changed;
}

}  // namespace tv
