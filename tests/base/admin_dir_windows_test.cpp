#include "base/admin_dir.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include "base/fs.h"
#include "base/win_text.h"
#include "support/test_util.h"

namespace tv {
namespace {

// Owner and access list of a file or folder as SDDL ("" when they can't be read).
std::string securityOf(const std::string& path) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  const SECURITY_INFORMATION what = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
  if (GetNamedSecurityInfoW(widen(path).c_str(), SE_FILE_OBJECT, what, nullptr, nullptr, nullptr,
                            nullptr, &sd) != ERROR_SUCCESS) {
    return {};
  }
  wchar_t* text = nullptr;
  std::string out;
  if (ConvertSecurityDescriptorToStringSecurityDescriptorW(sd, SDDL_REVISION_1, what, &text, nullptr)) {
    out = narrow(text);
    LocalFree(text);
  }
  LocalFree(sd);
  return out;
}

bool makeDirWith(const std::string& path, const wchar_t* sddl) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &sd, nullptr)) return false;
  SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};
  const bool made = CreateDirectoryW(widen(path).c_str(), &sa) != FALSE;
  LocalFree(sd);
  return made;
}

// Whether this system keeps the access lists given to files (Wine does not: it makes one up from
// the user when asked).
bool keepsAccessLists() {
  test::TempDir tmp;
  const std::string dir = tmp.file("probe");
  return makeDirWith(dir, L"D:P(A;OICI;FA;;;BA)") && securityOf(dir).find("D:P(A;OICI;FA;;;BA)") != std::string::npos;
}

// Where no access list is kept, no folder can be trusted: the caller is told, and nothing made is
// left behind.
TEST(AdminOnlyDir, RefusedWhereNoAccessListsAreKept) {
  if (keepsAccessLists()) GTEST_SKIP() << "this system keeps access lists";
  test::TempDir tmp;
  const std::string dir = tmp.file("Tarvelin");
  EXPECT_FALSE(adminOnlyDirAt(dir).ok());
  EXPECT_EQ(GetFileAttributesW(widen(dir).c_str()), INVALID_FILE_ATTRIBUTES);
}

// The folder the elevated program runs from is made with its own access list: administrators
// and the system may change it, users only read and run.
TEST(AdminOnlyDir, MadeWithAnAccessListOfItsOwn) {
  if (!keepsAccessLists()) GTEST_SKIP() << "Wine keeps no access lists on files";
  test::TempDir tmp;
  const std::string dir = tmp.file("Tarvelin");
  auto made = adminOnlyDirAt(dir);
  ASSERT_TRUE(made) << made.error().message();
  EXPECT_EQ(*made, dir);
  EXPECT_EQ(securityOf(dir), "O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)");
  // Used as it is the next time, with what it holds.
  ASSERT_TRUE(writeFileAtomic(dir + "\\sing-box.exe", "core"));
  ASSERT_TRUE(adminOnlyDirAt(dir));
  EXPECT_EQ(test::slurp(dir + "\\sing-box.exe"), "core");
  EXPECT_FALSE(fileExists(dir + ".untrusted-1"));
}

// A folder someone else made first, which others may change, is never used: it goes aside with
// what it holds, and a folder of the program's own takes its place.
TEST(AdminOnlyDir, FolderOthersCanChangeGoesAside) {
  if (!keepsAccessLists()) GTEST_SKIP() << "Wine keeps no access lists on files";
  test::TempDir tmp;
  struct Case {
    const char* name;
    const wchar_t* sddl;
  } cases[] = {
      {"everyone may change it", L"D:P(A;OICI;FA;;;WD)"},
      {"users may add files", L"D:P(A;OICI;FA;;;BA)(A;OICI;0x1200af;;;BU)"},
      {"no access list at all", L"D:NO_ACCESS_CONTROL"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = tmp.file("Tarvelin" + std::to_string(++n));
    ASSERT_TRUE(makeDirWith(dir, c.sddl));
    ASSERT_TRUE(writeFileAtomic(dir + "\\sing-box.exe", "planted"));
    auto made = adminOnlyDirAt(dir);
    ASSERT_TRUE(made) << made.error().message();
    EXPECT_FALSE(fileExists(dir + "\\sing-box.exe"));
    EXPECT_EQ(test::slurp(dir + ".untrusted-1\\sing-box.exe"), "planted");
    EXPECT_EQ(securityOf(dir), "O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)");
  }
}

}  // namespace
}  // namespace tv
