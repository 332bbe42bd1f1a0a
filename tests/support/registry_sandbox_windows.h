#pragma once
// Empty keys of the test's own standing in for HKEY_CURRENT_USER and HKEY_LOCAL_MACHINE while
// the object lives, so that nothing a test registers stays in the Wine prefix and tests running
// side by side never see each other's values.
#include <windows.h>

#include <string>

namespace tv::test {

class RegistrySandbox {
 public:
  RegistrySandbox();
  ~RegistrySandbox();
  RegistrySandbox(const RegistrySandbox&) = delete;
  RegistrySandbox& operator=(const RegistrySandbox&) = delete;
  // Sets a string value below root (HKEY_CURRENT_USER or HKEY_LOCAL_MACHINE) of the sandbox;
  // name null for the default value; flags e.g. KEY_WOW64_32KEY.
  bool set(HKEY root, const std::wstring& key, const wchar_t* name, const std::wstring& value,
           REGSAM flags = 0);

 private:
  std::wstring base_;
  HKEY cu_ = nullptr;
  HKEY lm_ = nullptr;
};

}  // namespace tv::test
