// Compiles plain-text lists into one rule of the proxy core's binary rule-set format.
//
//   tarvelin-srs-compile -o OUT [--names FILE]... [--ranges FILE]... [--cidrs FILE]...
//
// Every name is a domain suffix (the name and its subdomains); ranges and prefixes are merged
// into one address set. The output is replaced only when the whole file has been written.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "base/format.h"
#include "proxy/rule_lists.h"
#include "proxy/ruleset.h"

namespace {

int fail(const std::string& msg) {
  std::fprintf(stderr, "tarvelin-srs-compile: %s\n", msg.c_str());
  return 1;
}

tv::Result<std::string> slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return tv::errorf("open %s: failed", path);
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return tv::errorf("read %s: failed", path);
  return data;
}

tv::Status writeWhole(const std::string& path, std::string_view data) {
  const std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    out.close();
    if (!out) return tv::errorf("write %s: failed", tmp);
  }
  std::error_code ec;
  std::filesystem::rename(tmp, path, ec);
  if (ec) return tv::errorf("rename %s: %s", path, ec.message());
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  std::string outPath;
  tv::srs::RuleSource rule;
  for (int i = 1; i < argc; ++i) {
    const std::string_view flag = argv[i];
    if (i + 1 >= argc) return fail(tv::sprintf("%s needs a value", flag));
    const std::string value = argv[++i];
    if (flag == "-o") {
      outPath = value;
      continue;
    }
    if (flag != "--names" && flag != "--ranges" && flag != "--cidrs") {
      return fail(tv::sprintf("unknown option %s", flag));
    }
    auto text = slurp(value);
    if (!text) return fail(text.error().message());
    if (flag == "--names") {
      auto names = tv::srs::parseNameList(*text, value);
      if (!names) return fail(names.error().message());
      rule.domainSuffixes.insert(rule.domainSuffixes.end(), names->begin(), names->end());
    } else {
      auto ranges = flag == "--ranges" ? tv::srs::parseRangeList(*text, value)
                                       : tv::srs::parseCIDRList(*text, value);
      if (!ranges) return fail(ranges.error().message());
      rule.ipRanges.insert(rule.ipRanges.end(), ranges->begin(), ranges->end());
    }
  }
  if (outPath.empty()) return fail("no output file (-o)");
  if (rule.domainSuffixes.empty() && rule.ipRanges.empty()) return fail("no entries to compile");

  auto file = tv::srs::encodeRuleSet({&rule, 1});
  if (!file) return fail(file.error().message());
  // Read the result back, so a file the decoder would reject never ships.
  if (auto check = tv::srs::decodeRuleSet(*file); !check) {
    return fail(tv::sprintf("self-check: %v", check.error()));
  }
  if (auto st = writeWhole(outPath, *file); !st) return fail(st.error().message());
  return 0;
}
