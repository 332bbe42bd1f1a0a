#include <windows.h>
#include <bcrypt.h>

#include <memory>

#include "base/format.h"
#include "base/fs.h"
#include "base/win_text.h"
#include "guards/guards.h"
#include "update/cleanup.h"
#include "update/platform.h"

namespace tv {
namespace {

Error winError(std::string_view what, const std::string& path, DWORD code = GetLastError()) {
  return Error(sprintf("%s %s: %s", what, path, windowsErrorText(code)));
}

// The user's own temporary folder, with its trailing backslash.
std::string tempFolder() {
  wchar_t buf[MAX_PATH + 1];
  const DWORD n = GetTempPathW(MAX_PATH + 1, buf);
  return n == 0 || n > MAX_PATH ? std::string() : narrow(std::wstring_view(buf, n));
}

// Starts a program hidden, without a console, in a process group of its own, inheriting no
// handles; the handles of the new process are released at once.
bool startHidden(const std::wstring& program, std::wstring commandLine) {
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESHOWWINDOW;
  si.wShowWindow = SW_HIDE;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                      CREATE_NO_WINDOW | CREATE_NEW_PROCESS_GROUP, nullptr, nullptr, &si, &pi)) {
    return false;
  }
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return true;
}

}  // namespace

const char* descriptorName() { return "win-version.json"; }

std::string newExeName(std::int64_t build) { return sprintf("Tarvelin-%d.exe", build); }

bool isPEFile(const std::string& path) {
  HANDLE f = CreateFileW(widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return false;
  char magic[2];
  DWORD n = 0;
  const bool ok = ReadFile(f, magic, 2, &n, nullptr) && n == 2 && magic[0] == 'M' && magic[1] == 'Z';
  CloseHandle(f);
  return ok;
}

bool isExecutableImage(const std::string& path) { return isPEFile(path); }

const char* executableKind() { return "PE"; }

// Windows runs any file ending in .exe; there are no permission bits to set.
Status makeExecutable(const std::string&) { return {}; }

// The temporary folder of Windows belongs to the user already.
Result<std::string> updateTempDir() {
  std::string dir = tempFolder();
  if (dir.empty()) return winError("GetTempPathW", "");
  return dir;
}

Status swapFiles(const std::string& current, const std::string& fresh) {
  const std::wstring cur = widen(current);
  const std::wstring old = widen(current + ".old");
  DeleteFileW(old.c_str());
  // A running executable can be renamed, though not overwritten.
  if (!MoveFileExW(cur.c_str(), old.c_str(), 0)) return winError("rename", current);
  if (CopyFileW(widen(fresh).c_str(), cur.c_str(), FALSE)) return {};
  Error copyError = winError("copy to", current);
  (void)restoreOld(current);
  return copyError;
}

Status restoreOld(const std::string& current) {
  const std::wstring cur = widen(current);
  DeleteFileW(cur.c_str());
  if (!MoveFileExW(widen(current + ".old").c_str(), cur.c_str(), 0)) return winError("rename", current);
  return {};
}

// No script: the program runs elevated, so a cmd reading a script from the user's temporary
// folder, which it rereads line by line while it waits, would run whatever another program of
// the user wrote there. The new program waits for this one itself.
void relaunchSelf(const std::string& exe) {
  const std::wstring path = widen(exe);
  const std::wstring line =
      L"\"" + path + L"\" --updated " + std::to_wstring(GetCurrentProcessId());
  if (!startHidden(path, line)) directRelaunch(exe);
}

void directRelaunch(const std::string& exe) {
  (void)startHidden(widen(exe), L"\"" + widen(exe) + L"\"");
}

Result<std::string> sha256File(const std::string& path) {
  HANDLE f = CreateFileW(widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                         OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (f == INVALID_HANDLE_VALUE) return winError("open", path);
  BCRYPT_ALG_HANDLE alg = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  std::string failure;
  if (BCryptOpenAlgorithmProvider(&alg, BCRYPT_SHA256_ALGORITHM, nullptr, 0) != 0 ||
      BCryptCreateHash(alg, &hash, nullptr, 0, nullptr, 0, 0) != 0) {
    failure = "sha256: BCrypt unavailable";
  }
  std::string buf(1 << 20, '\0');
  while (failure.empty()) {
    DWORD n = 0;
    if (!ReadFile(f, buf.data(), static_cast<DWORD>(buf.size()), &n, nullptr)) {
      failure = winError("read", path).message();
      break;
    }
    if (n == 0) break;
    if (BCryptHashData(hash, reinterpret_cast<PUCHAR>(buf.data()), n, 0) != 0) {
      failure = "sha256: hashing failed";
    }
  }
  unsigned char md[32];
  if (failure.empty() && BCryptFinishHash(hash, md, sizeof md, 0) != 0) {
    failure = "sha256: hashing failed";
  }
  if (hash) BCryptDestroyHash(hash);
  if (alg) BCryptCloseAlgorithmProvider(alg, 0);
  CloseHandle(f);
  if (!failure.empty()) return Error(failure);
  return sprintf("%x", std::string_view(reinterpret_cast<const char*>(md), sizeof md));
}

void cleanupOldExe() {
  if (const std::string exe = ownExecutablePath(); !exe.empty()) {
    for (const char* suffix : {".old", ".new", ".new.part"}) removeFile(exe + suffix);
  }
  const std::string dir = tempFolder();
  if (dir.empty()) return;
  for (const char* pattern : {"Tarvelin-*.exe", "Tarvelin-*.exe.gz", "Tarvelin-*.part"}) {
    WIN32_FIND_DATAW found;
    HANDLE it = FindFirstFileW(widen(dir + pattern).c_str(), &found);
    if (it == INVALID_HANDLE_VALUE) continue;
    do {
      if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        DeleteFileW((widen(dir) + found.cFileName).c_str());
      }
    } while (FindNextFileW(it, &found));
    FindClose(it);
  }
}

}  // namespace tv
