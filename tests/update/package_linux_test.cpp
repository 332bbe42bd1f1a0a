// The pieces of a packaged program's update that need no root: telling a Debian package from
// other files, the build in a package version, and the helper's refusal of a wrong call.
#include <gtest/gtest.h>
#include <unistd.h>

#include "base/fs.h"
#include "support/system_overlay.h"
#include "support/test_util.h"
#include "update/install_helper.h"
#include "update/package.h"

namespace tv {
namespace {

// The build is read after the last hyphen, so "1.1.0-rc1-70" gives 70, and the epoch "2:" changes
// nothing. A missing part on either side of the hyphen, a trailing letter, a sign, a leading zero,
// zero itself and a number too large for 64 bits all give no build.
TEST(PackageVersion, BuildTable) {
  struct Case {
    const char* version;
    std::optional<std::int64_t> build;
  } cases[] = {
      {"1.1.0-68", 68},
      {"2:1.1.0-68", 68},
      {"1.1.0-rc1-70", 70},
      {"1.1.0", std::nullopt},
      {"1.1.0-", std::nullopt},
      {"-68", std::nullopt},
      {"1.1.0-68a", std::nullopt},
      {"1.1.0-068", std::nullopt},
      {"1.1.0-0", std::nullopt},
      {"1.1.0-+68", std::nullopt},
      {"1.1.0-99999999999999999999", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(buildOfPackageVersion(c.version), c.build) << c.version;
}

TEST(PackageArchive, DebianPackageTable) {
  test::TempDir dir;
  test::TestPackage pkg;
  pkg.version = "1.0.0-67";
  pkg.files = {{"/usr/lib/tarvelin/tarvelin", "program", 0755}};
  const std::string deb = test::buildPackage(pkg, dir.path());
  // Without a built package the table's first row would expect empty bytes to pass as a Debian
  // package.
  ASSERT_FALSE(deb.empty());
  struct Case {
    const char* name;
    std::string bytes;
    bool debian;
  } cases[] = {
      {"a package dpkg-deb built", deb, true},
      {"an ar archive of something else",
       "!<arch>\nlibfoo.o/      0           0     0     644     0         `\n", false},
      {"an executable",
       "\x7f"
       "ELF\x02\x01\x01" +
           std::string(64, '\0'),
       false},
      {"the package cut short", deb.substr(0, 20), false},
      {"empty", "", false},
  };
  // A Debian package is itself an ar archive, so the ar signature alone can't decide. The 20-byte
  // cut keeps that 8-byte signature but ends inside the first member's 60-byte header.
  for (const auto& c : cases) {
    const std::string path = dir.file("file");
    ASSERT_TRUE(writeFileAtomic(path, c.bytes));
    EXPECT_EQ(isDebianArchive(path), c.debian) << c.name;
  }
  EXPECT_FALSE(isDebianArchive(dir.file("missing")));
}

TEST(PackageInstalled, OnlyTheInstalledPathCanBeThePackage) {
  // A copy anywhere else is the user's, whatever the package manager holds.
  EXPECT_FALSE(runningFromPackage("/home/u/tarvelin"));
  // Begins with the path packaged in the test above, so a comparison by prefix would wrongly
  // accept it.
  EXPECT_FALSE(runningFromPackage("/usr/lib/tarvelin/tarvelin.old"));
  EXPECT_FALSE(runningFromPackage(""));
}

TEST(InstallHelper, RefusesAnyOtherCall) {
  for (const auto& args :
       std::vector<std::vector<std::string>>{{}, {"a", "b"}, {"a", "b", "c", "d"}}) {
    const HelperOutcome out = installUpdateAsRoot(args, "");
    EXPECT_EQ(out.exitCode, kHelperUsage) << args.size();
    // The Persian word for usage must appear, so the refusal explains itself as well as giving its
    // code.
    EXPECT_NE(out.message.find("کاربرد"), std::string::npos) << out.message;
  }
}

}  // namespace
}  // namespace tv
