// Launch at boot on Windows: the current user's Run value "Tarvelin" naming the running
// executable in double quotes. Failures are silent, as for every preference.
#include <windows.h>

#include "base/fs.h"
#include "base/win_text.h"
#include "persist/prefs.h"

namespace tv {

void applyLaunchOnBoot(bool on) {
  static constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
  HKEY run = nullptr;
  // Windows always has the key, a fresh profile elsewhere may not: it is made when a value is to
  // be set, never just to delete one.
  const LSTATUS opened =
      on ? RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &run,
                           nullptr)
         : RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_SET_VALUE, &run);
  if (opened != ERROR_SUCCESS) return;
  if (on) {
    if (const std::string exe = ownExecutablePath(); !exe.empty()) {
      const std::wstring data = L"\"" + widen(exe) + L"\"";
      RegSetValueExW(run, L"Tarvelin", 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                     static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
    }
  } else {
    RegDeleteValueW(run, L"Tarvelin");
  }
  RegCloseKey(run);
}

}  // namespace tv
