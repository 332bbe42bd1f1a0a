/*
 * Checks how the embedded rule sets reach the rules folder: writeRule decides for one file by its
 * size, and rulesSetup does so for both sets at each start. The tests plant a file, run the writer
 * and read back what is on disk.
 */
#include "proxy/bypass_rules.h"

#include <gtest/gtest.h>

#include "base/embedded.h"
#include "base/fs.h"
#include "support/test_util.h"

namespace tv {
namespace {

TEST(RuleFiles, WriteRuleReplacesOnlyOnSizeChange) {
  struct Case {
    std::string name;
    std::optional<std::string> existing;
    std::string want;
  } cases[] = {
      {"missing", std::nullopt, "NEWDATA"},
      {"same size kept", "OLDDATA", "OLDDATA"},
      {"shorter replaced", "OLD", "NEWDATA"},
      {"longer replaced", "OLDDATA+", "NEWDATA"},
  };
  // OLDDATA and NEWDATA both have 7 bytes, so the old content stays: only the length is compared.
  // Each case has a folder of its own, so no file carries over.
  for (const auto& c : cases) {
    test::TempDir tmp;
    if (c.existing) {
      ASSERT_TRUE(writeFileAtomic(tmp.file("r.srs"), *c.existing));
    }
    writeRule(tmp.file("r.srs"), "NEWDATA");
    EXPECT_EQ(readFile(tmp.file("r.srs")).value(), c.want) << c.name;
  }
  test::TempDir tmp;
  writeRule(tmp.file("no/such/folder/r.srs"), "NEWDATA");  // fails quietly
  EXPECT_FALSE(fileExists(tmp.file("no")));
}

TEST(RuleFiles, SetupWritesBothEmbeddedSets) {
  test::TempDir tmp;
  test::ScopedEnv env(test::kConfigHomeVar, tmp.path());
  const auto site = payloadFiles.find("geositeIR");
  const auto ip = payloadFiles.find("geoipIR");
  ASSERT_TRUE(site && ip);
  const std::string dir = joinPath(joinPath(tmp.path(), "Tarvelin"), "rules");
  EXPECT_EQ(rulesDir(), dir);

  rulesSetup();
  EXPECT_EQ(readFile(dir + "/geosite-ir.srs").value(), *site);
  EXPECT_EQ(readFile(dir + "/geoip-ir.srs").value(), *ip);

  // At the next start: a file of the right size stays, one of another size is replaced.
  const std::string sameSize(site->size(), 'x');
  ASSERT_TRUE(writeFileAtomic(dir + "/geosite-ir.srs", sameSize));
  ASSERT_TRUE(writeFileAtomic(dir + "/geoip-ir.srs", "short"));
  rulesSetup();
  EXPECT_EQ(readFile(dir + "/geosite-ir.srs").value(), sameSize);
  EXPECT_EQ(readFile(dir + "/geoip-ir.srs").value(), *ip);
  // After two setups and two planted files the folder may hold just the two sets, with no
  // leftovers from writing.
  EXPECT_EQ(test::strayFiles(dir, {"geosite-ir.srs", "geoip-ir.srs"}), std::vector<std::string>{});
}

}  // namespace
}  // namespace tv
