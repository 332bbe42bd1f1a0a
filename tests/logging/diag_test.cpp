/*
 * Checks the text buildDiag assembles: a header, a state line and the app log, then the ends of
 * update.log and box.log, which each test leaves out or writes into its own temporary folder.
 */
#include "logging/diag.h"

#include <gtest/gtest.h>

#include "base/fs.h"
#include "logging/log.h"
#include "support/test_util.h"

namespace tv {
namespace {

// Neighbouring bytes differ, so a cut that is off by one changes the compared text.
std::string pattern(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += static_cast<char>('a' + i % 26);
  return s;
}

TEST(Diag, HeaderStateAndMissingFiles) {
  test::TempDir dir;
  logf("diag marker %d", 7);
  DiagInputs in;
  in.workDir = dir.path();
  in.bypass = true;
  const std::string r = buildDiag(in);
  // rfind with position 0 tests for a prefix: it gives 0 when r starts with the text.
  EXPECT_EQ(r.rfind("Tarvelin 1.0.0 (build 67) \u2014 " TARVELIN_BUILD_OS "/amd64\n"
                    "connected=false server=\"\" id=\"\" bypass=true autoConnect=false "
                    "launchOnBoot=false\n\n=== app log ===\n",
                    0),
            0u)
      << r;
  EXPECT_NE(r.find("  diag marker 7\n"), std::string::npos);
  const std::string tail = "\n=== update.log ===\n(none)\n\n=== box.log (tail) ===\n(none)\n";
  // Guards the subtraction below, which would wrap round for a shorter report.
  ASSERT_GE(r.size(), tail.size());
  EXPECT_EQ(r.substr(r.size() - tail.size()), tail);
}

TEST(Diag, QuotesNamesAndCutsFileTailsAtByteOffsets) {
  test::TempDir dir;
  const std::string box = pattern(10000);
  // 4002 bytes in all, so the 4000 kept start at offset 2, the letter c, and end with the lone
  // byte 0xd8, which must come through unchanged.
  const std::string upd = pattern(4001) + "\xd8";  // ends inside a multi-byte character
  ASSERT_TRUE(writeFileAtomic(dir.file("box.log"), box).ok());
  ASSERT_TRUE(writeFileAtomic(dir.file("update.log"), upd).ok());
  DiagInputs in;
  in.workDir = dir.path();
  in.connected = true;
  // The letters and digits must stay readable, while the zero-width character, the quotes and the
  // newline are escaped.
  in.serverName = "آلمان\u200c\"۱\"\n";
  in.serverID = "v2ray-3";
  in.autoConnect = true;
  in.launchOnBoot = true;
  const std::string r = buildDiag(in);
  EXPECT_NE(r.find("connected=true server=\"آلمان\\u200c\\\"۱\\\"\\n\" id=\"v2ray-3\" "
                   "bypass=false autoConnect=true launchOnBoot=true\n"),
            std::string::npos)
      << r;
  // Of the 10000 bytes in box.log the last 4000 are expected, hence offset 6000.
  const std::string want = "\n=== update.log ===\n" + upd.substr(upd.size() - 4000) +
                           "\n=== box.log (tail) ===\n" + box.substr(6000);
  ASSERT_GE(r.size(), want.size());
  EXPECT_EQ(r.substr(r.size() - want.size()), want);
}

TEST(Diag, ShortFilesAreTakenWholeWithNothingAdded) {
  test::TempDir dir;
  ASSERT_TRUE(writeFileAtomic(dir.file("update.log"), "one line\n").ok());
  ASSERT_TRUE(writeFileAtomic(dir.file("box.log"), "no newline").ok());
  DiagInputs in;
  in.workDir = dir.path();
  const std::string r = buildDiag(in);
  // The blank line after "one line" is the file's own newline followed by the one that opens the
  // next section.
  const std::string want = "\n=== update.log ===\none line\n\n=== box.log (tail) ===\nno newline";
  EXPECT_EQ(r.substr(r.size() - want.size()), want);
}

}  // namespace
}  // namespace tv
