/*
 * Redirects the process's HKEY_CURRENT_USER and HKEY_LOCAL_MACHINE to two subkeys of one key in
 * the user's real hive. The process id and a random number keep that key apart from other runs.
 * set() writes through the kept handles, and destruction restores the roots before deleting the
 * tree.
 */
#include "support/registry_sandbox_windows.h"

#include <cstdlib>
#include <random>

namespace tv::test {
namespace {

HKEY makeKey(const std::wstring& path) {
  HKEY k = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k,
                      nullptr) != ERROR_SUCCESS) {
    std::abort();
  }
  return k;
}

}  // namespace

RegistrySandbox::RegistrySandbox() {
  std::random_device rd;
  base_ = L"Software\\tarvelin-test-registry-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
          std::to_wstring(rd());
  cu_ = makeKey(base_ + L"\\cu");
  lm_ = makeKey(base_ + L"\\lm");
  // Both keys must exist by now, since makeKey resolves its path below HKEY_CURRENT_USER, which
  // this call redirects.
  if (RegOverridePredefKey(HKEY_CURRENT_USER, cu_) != ERROR_SUCCESS ||
      RegOverridePredefKey(HKEY_LOCAL_MACHINE, lm_) != ERROR_SUCCESS) {
    std::abort();
  }
}

RegistrySandbox::~RegistrySandbox() {
  RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
  RegOverridePredefKey(HKEY_LOCAL_MACHINE, nullptr);
  RegCloseKey(cu_);
  RegCloseKey(lm_);
  // Needs the override lifted first; otherwise base_ would be looked up inside the sandbox.
  RegDeleteTreeW(HKEY_CURRENT_USER, base_.c_str());
}

bool RegistrySandbox::set(HKEY root, const std::wstring& key, const wchar_t* name,
                          const std::wstring& value, REGSAM flags) {
  HKEY k = nullptr;
  if (RegCreateKeyExW(root == HKEY_LOCAL_MACHINE ? lm_ : cu_, key.c_str(), 0, nullptr, 0,
                      KEY_SET_VALUE | flags, nullptr, &k, nullptr) != ERROR_SUCCESS) {
    return false;
  }
  // The size is in bytes and includes the terminator: L"ab" gives (2 + 1) * 2 = 6.
  const LSTATUS rc =
      RegSetValueExW(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                     static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(k);
  return rc == ERROR_SUCCESS;
}

}  // namespace tv::test
