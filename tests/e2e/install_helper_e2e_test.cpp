// The root helper that installs a packaged program's update, run as root in a private view of
// the system (overlays over /usr, /etc and /var) on real packages that dpkg-deb builds here.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "base/fs.h"
#include "support/built.h"
#include "support/other_user.h"
#include "support/proc_util.h"
#include "support/system_overlay.h"
#include "support/test_util.h"
#include "support/update_fixture.h"
#include "update/package.h"

namespace tv {
namespace {

// Each test starts from build 67, which SetUp installs with dpkg inside an overlaid system, and
// then runs the install helper as a separate process. The order is the same throughout: build a
// package in the work folder, derive a descriptor from its bytes, sign that exact text, and pass
// the three files to the helper. The outcome is read from the helper's exit code and Persian
// output, and mostly also from the version dpkg reports. An accepted package replaces the
// installed program, while a refusal must leave version, contents and capability as SetUp left
// them.
const std::string kProgram = "/usr/lib/tarvelin/tarvelin";
// The two texts differ in one digit, enough for a comparison of the installed file to tell which
// package is in place.
const std::string kOld = "#!/bin/sh\necho build 67\n";
const std::string kNew = "#!/bin/sh\necho build 68\n";

struct InstallHelperE2E : ::testing::Test {
  test::TempDir scratch, work;
  // Declared after the folders, so it is destroyed first, while the scratch folder it was given
  // still exists.
  std::unique_ptr<test::OverlaidSystem> sys;

  void SetUp() override {
    sys = std::make_unique<test::OverlaidSystem>(scratch.path());
    // Must stop here on failure: without the overlays, the dpkg call below would install into the
    // real system.
    ASSERT_TRUE(sys->ok()) << sys->failure();
    // The installed program, with the capability its package's postinst grants.
    const std::string deb = package("1.0.0-67", kOld);
    std::string out;
    ASSERT_EQ(
        test::runProgram({"/usr/bin/dpkg", "--install", work.file("tarvelin_1.0.0-67_amd64.deb")},
                         "", &out),
        0)
        << out;
    // The refusal test compares against this starting state, so its "nothing changed" checks mean
    // something only if it holds here.
    ASSERT_EQ(test::installedTarvelinVersion(), "1.0.0-67");
    ASSERT_TRUE(hasNetworkAdmin(kProgram));
  }

  // A package of the program holding text; its bytes, also left in the work folder.
  std::string package(const std::string& version, const std::string& text,
                      const std::string& name = "tarvelin", const std::string& arch = "amd64",
                      const std::string& postinst = test::kCapabilityPostinst) {
    test::TestPackage p;
    p.name = name;
    p.version = version;
    p.architecture = arch;
    p.files = {{kProgram, text, 0755}};
    p.postinst = postinst;
    // The file name is made of name, version and architecture, as in tarvelin_1.1.0-68_amd64.deb,
    // so a second build with the same three replaces the first file.
    return test::buildPackage(p, work.path());
  }

  // Runs the helper on a descriptor, its signature and a package file; its exit code and output.
  int helper(const std::string& descriptor, const std::string& sig, const std::string& debPath,
             std::string* out) {
    (void)writeFileAtomic(work.file("d.json"), descriptor);
    (void)writeFileAtomic(work.file("d.json.sig"), sig);
    return test::runProgram(
        {test::installHelperBin(), work.file("d.json"), work.file("d.json.sig"), debPath}, "",
        out);
  }
};

// Build and version are given apart: 68 and "1.1.0" describe the package version 1.1.0-68. The
// expected size and hash come from deb, so passing other bytes yields a descriptor that does not
// match the file.
std::string descriptorFor(long long build, const std::string& version, std::string_view deb) {
  return test::packageDescriptorJSON(build, version, "exe", "https://dl.invalid/t.deb", deb);
}

TEST_F(InstallHelperE2E, InstallsTheSignedNewerPackageAndItsPostinstGrantsTheCapability) {
  const std::string deb = package("1.1.0-68", kNew);
  const std::string desc = descriptorFor(68, "1.1.0", deb);
  std::string out;
  // The signature covers the same string that helper() writes to disk; even one added space makes
  // it invalid, as the refusal test shows.
  EXPECT_EQ(helper(desc, test::signWith(test::devSigningKeyPem(), desc),
                   work.file("tarvelin_1.1.0-68_amd64.deb"), &out),
            0)
      << out;
  EXPECT_EQ(test::installedTarvelinVersion(), "1.1.0-68");
  EXPECT_EQ(test::slurp(kProgram), kNew);
  EXPECT_TRUE(hasNetworkAdmin(kProgram));
  // Its copies are gone from root's folder.
  EXPECT_TRUE(std::filesystem::is_empty("/var/cache/tarvelin"));
  EXPECT_NE(out.find("نصب شد: tarvelin 1.1.0-68"), std::string::npos) << out;
}

TEST_F(InstallHelperE2E, RefusesWhatTheSignedDescriptorDoesNotVouchFor) {
  const std::string good = package("1.1.0-68", kNew);
  const std::string goodPath = work.file("tarvelin_1.1.0-68_amd64.deb");
  const std::string other = package("1.1.0-68", kNew, "tarvelin-other");
  const std::string i386 = package("1.1.0-68", kNew, "tarvelin", "i386");
  // Against the installed build 67, 66 is a downgrade and 67 a repeat; neither counts as newer.
  const std::string older = package("1.0.0-66", kNew);
  const std::string same = package("1.0.0-67", kNew);
  // Its own version says build 69, while the descriptor made for it below says 68.
  const std::string mislabeled = package("1.1.0-69", kNew);
  // Another well-formed newer package of the same build: what a swap would put in place.
  const std::string evil = package("1.1.0-68", "#!/bin/sh\necho evil\n");
  (void)writeFileAtomic(work.file("evil.deb"), evil);
  (void)writeFileAtomic(goodPath, good);  // the evil package's build overwrote it
  // One flipped bit keeps the length, so a descriptor made from these bytes disagrees with the
  // good package in its hash alone.
  std::string flipped = good;
  flipped[flipped.size() / 2] ^= 1;
  std::filesystem::create_symlink(goodPath, work.file("link.deb"));

  const std::string desc = descriptorFor(68, "1.1.0", good);
  const std::string dev = test::devSigningKeyPem();
  struct Case {
    const char* name;
    std::string descriptor;
    std::string sig;  // empty: signed with the dev key
    std::string debPath;
    // A fragment the output must contain, so a case refused for some other reason still fails.
    const char* why;
  } cases[] = {
      {"signed with another key", desc, test::signWith(test::otherSigningKeyPem(), desc), goodPath,
       "امضای فایل نسخه معتبر نیست"},
      {"signature of other bytes", desc, test::signWith(dev, desc + " "), goodPath,
       "امضای فایل نسخه معتبر نیست"},
      {"hash of another package", descriptorFor(68, "1.1.0", flipped), "", goodPath, "SHA-256"},
      {"size of another package", descriptorFor(68, "1.1.0", good + "x"), "", goodPath,
       "اندازهٔ بسته"},
      {"swapped after the program checked it", desc, "", work.file("evil.deb"),
       "با فایل نسخه نمی‌خواند"},
      {"a link in the package's place", desc, "", work.file("link.deb"), "link.deb"},
      {"a package of another name", descriptorFor(68, "1.1.0", other), "",
       work.file("tarvelin-other_1.1.0-68_amd64.deb"), "نام بسته"},
      {"a package of another architecture", descriptorFor(68, "1.1.0", i386), "",
       work.file("tarvelin_1.1.0-68_i386.deb"), "معماری بسته"},
      {"a downgrade", descriptorFor(66, "1.0.0", older), "",
       work.file("tarvelin_1.0.0-66_amd64.deb"), "جدیدتر نیست"},
      {"the installed build again", descriptorFor(67, "1.0.0", same), "",
       work.file("tarvelin_1.0.0-67_amd64.deb"), "جدیدتر نیست"},
      {"a package of another build than signed", descriptorFor(68, "1.1.0", mislabeled), "",
       work.file("tarvelin_1.1.0-69_amd64.deb"), "نسخهٔ بسته"},
      {"a descriptor without a package",
       test::descriptorJSON(68, "1.1.0", "https://dl.invalid/t", "", "exe"), "", goodPath,
       "بستهٔ نصبی"},
  };
  // The cases share one installed system, so its state is checked after each of them, which names
  // the case that changed it.
  for (const auto& c : cases) {
    std::string out;
    // An empty sig means the case's own descriptor is correctly signed, so the refusal has to come
    // from a check other than the signature.
    EXPECT_EQ(helper(c.descriptor, c.sig.empty() ? test::signWith(dev, c.descriptor) : c.sig,
                     c.debPath, &out),
              kHelperRefused)
        << c.name << ": " << out;
    EXPECT_NE(out.find(c.why), std::string::npos) << c.name << ": " << out;
    EXPECT_EQ(test::installedTarvelinVersion(), "1.0.0-67") << c.name;
    EXPECT_EQ(test::slurp(kProgram), kOld) << c.name;
    EXPECT_TRUE(hasNetworkAdmin(kProgram)) << c.name;
  }
  // is_empty throws for a missing path, so this also needs the folder to exist after the refusals.
  EXPECT_TRUE(std::filesystem::is_empty("/var/cache/tarvelin"));
}

TEST_F(InstallHelperE2E, ReportsAFailureOfDpkgApart) {
  // The descriptor matches this package, so the helper gets as far as dpkg, where the failing
  // postinst makes the installation fail. dpkg unpacks files before it runs postinst, so the
  // installed state is not expected to be the old one here.
  const std::string deb = package("1.1.0-68", kNew, "tarvelin", "amd64", "#!/bin/sh\nexit 1\n");
  const std::string desc = descriptorFor(68, "1.1.0", deb);
  std::string out;
  EXPECT_EQ(helper(desc, test::signWith(test::devSigningKeyPem(), desc),
                   work.file("tarvelin_1.1.0-68_amd64.deb"), &out),
            kHelperDpkg)
      << out;
  EXPECT_NE(out.find("dpkg با کد 1 پایان یافت"), std::string::npos) << out;
}

TEST_F(InstallHelperE2E, RefusesToRunForAnyoneButRoot) {
  const std::string deb = package("1.1.0-68", kNew);
  const std::string desc = descriptorFor(68, "1.1.0", deb);
  (void)writeFileAtomic(work.file("d.json"), desc);
  (void)writeFileAtomic(work.file("d.json.sig"), test::signWith(test::devSigningKeyPem(), desc));
  const test::UserIds nobody = test::nobodyUser();
  // Lets the other user enter the work folder, so that the folder's mode is not what stops the
  // helper.
  chmod(work.path().c_str(), 0755);
  std::string out;
  // helper() would run as the test's own user, so the command is spelled out here. setpriv drops
  // user, group and supplementary groups before it starts the helper; the inputs are made as in
  // the accepted installation, which leaves the user as the difference.
  EXPECT_EQ(test::runProgram({"/usr/bin/setpriv", "--reuid=" + std::to_string(nobody.uid),
                              "--regid=" + std::to_string(nobody.gid), "--clear-groups", "--",
                              test::installHelperBin(), work.file("d.json"),
                              work.file("d.json.sig"), work.file("tarvelin_1.1.0-68_amd64.deb")},
                             "", &out),
            kHelperUsage)
      << out;
  EXPECT_EQ(test::installedTarvelinVersion(), "1.0.0-67");
}

}  // namespace
}  // namespace tv
