// tarvelin-sign, as a distributor runs it: its key and signatures are the ones the program checks.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/fs.h"
#include "support/built.h"
#include "support/child.h"
#include "support/test_util.h"
#include "support/update_fixture.h"
#include "update/signature.h"

namespace tv {
namespace {

using namespace std::chrono_literals;

struct ToolRun {
  int code;
  std::string out;
};

// Waits before collecting the output, so that the text is that of the finished run. When wait
// yields no exit code the result is -1, which fails the checks for 0.
ToolRun sign(const std::vector<std::string>& args) {
  test::Child c(test::signBin(), args);
  const auto code = c.wait(10s);
  return {code.value_or(-1), c.output()};
}

// Each step feeds the next: the key file and public key from keygen serve all later commands, so
// the steps they rest on use ASSERT.
TEST(SignTool, KeysAndSignaturesTheProgramAccepts) {
  test::TempDir d;
  const ToolRun gen = sign({"keygen", d.file("key.pem")});
  ASSERT_EQ(gen.code, 0) << gen.out;
  // The public key is the first line of keygen's output; it is compared and passed on without its
  // newline.
  const std::string pub = gen.out.substr(0, gen.out.find('\n'));
  struct stat st {};
  ASSERT_EQ(stat(d.file("key.pem").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_NE(sign({"keygen", d.file("key.pem")}).code, 0) << "an existing key is never overwritten";
  // pubkey has to derive the same key from the private file alone.
  EXPECT_EQ(sign({"pubkey", d.file("key.pem")}).out, pub + "\n");

  const std::string good = test::descriptorJSON(68, "1.1", "/f/t", "", "program");
  (void)writeFileAtomic(d.file("linux-version.json"), good);
  ASSERT_EQ(sign({"sign", d.file("key.pem"), d.file("linux-version.json")}).code, 0);
  const std::string sig = *readFile(d.file("linux-version.json.sig"));
  EXPECT_EQ(sig.size(), 64u);
  EXPECT_TRUE(verifyDescriptorSignature(good, sig, pub));
  // One added newline is enough to break the signature, since it covers the raw bytes and not the
  // parsed JSON.
  EXPECT_FALSE(verifyDescriptorSignature(good + "\n", sig, pub));
  EXPECT_EQ(sign({"verify", pub, d.file("linux-version.json")}).code, 0);

  // A descriptor the program would reject is never signed.
  (void)writeFileAtomic(d.file("bad.json"), R"({"build":68,"url":"/f/t","size":7,"sha256":""})");
  EXPECT_NE(sign({"sign", d.file("key.pem"), d.file("bad.json")}).code, 0);
  // A failing exit code does not rule out a signature already written, so the file is looked for
  // as well.
  EXPECT_FALSE(fileExists(d.file("bad.json.sig")));
}

}  // namespace
}  // namespace tv
