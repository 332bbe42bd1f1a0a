#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include "base/win_text.h"
#include "base/workdir.h"

namespace tv {

std::string userConfigDir() {
  // %APPDATA% names the roaming folder as the user's session sees it (and lets a test move it);
  // the known-folder lookup serves when it is unset.
  wchar_t env[32768];
  if (const DWORD n = GetEnvironmentVariableW(L"APPDATA", env, 32768); n > 0 && n < 32768) {
    return narrow(std::wstring_view(env, n));
  }
  wchar_t* path = nullptr;
  std::string out;
  if (SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_DEFAULT, nullptr, &path) == S_OK) {
    out = narrow(path);
  }
  CoTaskMemFree(path);  // also owed when the call failed
  return out;
}

// Sets the attribute word to hidden alone.
void hideDir(const std::string& path) {
  SetFileAttributesW(widen(path).c_str(), FILE_ATTRIBUTE_HIDDEN);
}

}  // namespace tv
