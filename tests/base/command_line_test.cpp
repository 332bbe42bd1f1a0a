#include "base/command_line.h"

#include <gtest/gtest.h>

namespace tv {
namespace {

// What CommandLineToArgvW and the C runtime read back is checked under Windows, where the
// process tests hand these arguments to a real child.
TEST(WindowsCommandLine, QuotesOnlyWhatNeedsIt) {
  const struct {
    std::string arg;
    std::string want;
  } cases[] = {
      {"plain", "plain"},
      {"", "\"\""},
      {"a b", "\"a b\""},
      {"tab\there", "\"tab\there\""},
      {"c\"d", "\"c\\\"d\""},
      {"C:\\dir\\file", "C:\\dir\\file"},  // backslashes alone stay as they are
      {"C:\\Program Files\\", "\"C:\\Program Files\\\\\""},
      {"a\\\"b", "\"a\\\\\\\"b\""},  // a\"b: the backslash doubled, the quote escaped
      {"x\\\\ y", "\"x\\\\ y\""},    // backslashes not before a quote stay single
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arg);
    EXPECT_EQ(quoteWindowsArgument(c.arg), c.want);
  }
  EXPECT_EQ(windowsCommandLine("C:\\Users\\A B\\sing-box.exe", {"run", "-c", "C:\\x y\\c.json"}),
            "\"C:\\Users\\A B\\sing-box.exe\" run -c \"C:\\x y\\c.json\"");
}

}  // namespace
}  // namespace tv
