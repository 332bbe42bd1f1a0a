#include "netcfg/iphlpapi_windows.h"

#include <map>
#include <mutex>

#include "base/win_text.h"

namespace tv::iphlp {

void* procAddress(const char* name) {
  static std::mutex mu;
  static std::map<std::string, void*> bound;
  std::lock_guard lock(mu);
  if (auto it = bound.find(name); it != bound.end()) return it->second;
  // System32 only: a DLL of that name beside the executable must not be picked up.
  static const HMODULE dll = LoadLibraryExW(L"iphlpapi.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  void* p = dll ? reinterpret_cast<void*>(GetProcAddress(dll, name)) : nullptr;
  bound.emplace(name, p);
  return p;
}

Error missing(const char* name) {
  return Error(std::string(name) + ": " + windowsErrorText(ERROR_PROC_NOT_FOUND));
}

Error windowsError(DWORD code) { return Error(windowsErrorText(code)); }

}  // namespace tv::iphlp
