#include <windows.h>
#include <aclapi.h>
#include <knownfolders.h>
#include <sddl.h>
#include <shlobj.h>

#include "base/admin_dir.h"
#include "base/format.h"
#include "base/win_text.h"

namespace tv {
namespace {

// Administrators and the system may do anything, users may list, read and run; the children
// inherit the same, and nothing is inherited from the parent.
constexpr const wchar_t* kOwnSDDL =
    L"O:BAG:SYD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;GRGX;;;BU)";

// Rights that change a folder, what it holds or who may do so.
constexpr DWORD kChangeRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA |
                                FILE_DELETE_CHILD | FILE_WRITE_ATTRIBUTES | DELETE | WRITE_DAC |
                                WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;

Error winError(std::string_view what, const std::string& path, DWORD code = GetLastError()) {
  return Error(sprintf("%s %s: %s", what, path, windowsErrorText(code)));
}

bool trusted(PSID sid) {
  if (!sid || !IsValidSid(sid)) return false;
  if (IsWellKnownSid(sid, WinLocalSystemSid) || IsWellKnownSid(sid, WinBuiltinAdministratorsSid)) {
    return true;
  }
  // The installer service (TrustedInstaller), which owns much of the system.
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(sid, &text)) return false;
  const bool installer =
      std::wstring_view(text) == L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";
  LocalFree(text);
  return installer;
}

// True when only administrators, the system and the installer service own the object or may
// change it (or, through inheritance, what it holds).
bool onlyAdminsCanChange(PSECURITY_DESCRIPTOR sd) {
  PSID owner = nullptr;
  BOOL ownerDefaulted = FALSE;
  if (!GetSecurityDescriptorOwner(sd, &owner, &ownerDefaulted) || !trusted(owner)) return false;
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  // No access list at all lets everyone do everything.
  if (!GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted) || !present || !dacl) return false;
  ACL_SIZE_INFORMATION info{};
  if (!GetAclInformation(dacl, &info, sizeof info, AclSizeInformation)) return false;
  for (DWORD i = 0; i < info.AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(dacl, i, &ace)) return false;
    const auto* header = static_cast<ACE_HEADER*>(ace);
    if (header->AceType == ACCESS_DENIED_ACE_TYPE) continue;
    // Other kinds of entries lay out their trustee differently: not ours, not trusted.
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) return false;
    const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    PSID sid = const_cast<DWORD*>(&allowed->SidStart);
    if ((allowed->Mask & kChangeRights) && !trusted(sid)) return false;
  }
  return true;
}

// The folder at path is a real folder (not a link elsewhere) that only administrators can change.
bool usable(const std::wstring& path) {
  const DWORD attrs = GetFileAttributesW(path.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES || !(attrs & FILE_ATTRIBUTE_DIRECTORY) ||
      (attrs & FILE_ATTRIBUTE_REPARSE_POINT)) {
    return false;
  }
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT,
                            OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, nullptr,
                            nullptr, nullptr, nullptr, &sd) != ERROR_SUCCESS) {
    return false;
  }
  const bool ok = onlyAdminsCanChange(sd);
  LocalFree(sd);
  return ok;
}

bool makeOwn(const std::wstring& path) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kOwnSDDL, SDDL_REVISION_1, &sd,
                                                            nullptr)) {
    return false;
  }
  SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};
  const bool made = CreateDirectoryW(path.c_str(), &sa) != FALSE;
  const DWORD error = GetLastError();
  LocalFree(sd);
  SetLastError(error);
  return made;
}

// A folder just made, with its access list read back: a system that keeps none (Wine, some file
// systems) can't give such a folder, and the folder made is removed again.
Result<std::string> checkedNew(const std::wstring& wide, const std::string& path) {
  if (usable(wide)) return path;
  RemoveDirectoryW(wide.c_str());
  return Error(path + ": the file system keeps no access lists");
}

Result<std::string> madeHere(const std::wstring& wide, const std::string& path) {
  if (!makeOwn(wide)) return winError("create", path);
  return checkedNew(wide, path);
}

}  // namespace

Result<std::string> adminOnlyDirAt(const std::string& path) {
  const std::wstring wide = widen(path);
  if (makeOwn(wide)) return checkedNew(wide, path);
  if (GetLastError() != ERROR_ALREADY_EXISTS) return winError("create", path);
  if (usable(wide)) return path;
  // Someone else made it first: it keeps what it holds, under another name, and ours is made.
  for (unsigned n = 1; n < 100; ++n) {
    const std::wstring aside = wide + L".untrusted-" + std::to_wstring(n);
    if (MoveFileExW(wide.c_str(), aside.c_str(), 0)) return madeHere(wide, path);
    if (const DWORD e = GetLastError(); e != ERROR_ALREADY_EXISTS && e != ERROR_FILE_EXISTS) {
      return winError("move aside", path, e);
    }
  }
  return winError("move aside", path);
}

Result<std::string> adminOnlyDir() {
  wchar_t* base = nullptr;
  std::string dir;
  if (SHGetKnownFolderPath(FOLDERID_ProgramData, KF_FLAG_DEFAULT, nullptr, &base) == S_OK) {
    dir = narrow(base) + "\\Tarvelin";
  }
  CoTaskMemFree(base);
  if (dir.empty()) return Error("the ProgramData folder is unknown");
  return adminOnlyDirAt(dir);
}

}  // namespace tv
