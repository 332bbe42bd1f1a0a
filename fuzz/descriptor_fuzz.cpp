// libFuzzer target for what an update mirror serves: the version descriptor, the signature text
// beside it, and the package version that the root helper reads back from dpkg.
// Besides crashes and sanitizer findings it checks what must hold for every input.
#include <cctype>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/json.h"
#include "check.h"
#include "update/check.h"
#include "update/install_helper.h"
#include "update/signature.h"

namespace {

// Any valid key: the fuzzer cannot make a signature under it, so nothing may ever verify.
constexpr std::string_view kKey = "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=";

bool isHex64(const std::string& s) {
  if (s.size() != 64) return false;
  for (const char c : s) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);

  if (const auto d = tv::parseDescriptor(in)) {
    check(d->Build > 0 && d->Size > 0 && isHex64(d->SHA256));
    check(d->DebURL.empty() || (d->DebSize > 0 && isHex64(d->DebSHA256)));
    check(!d->Available && d->Descriptor.empty() && d->Signature.empty());
    // The check's answer can always be written out, and it never carries the descriptor itself.
    const std::string answer = tv::orderedJsonText(d->toJson());
    check(!answer.empty());
  }

  // The signature's text in either half of the input, the message in the other.
  const std::size_t half = size / 2;
  check(!tv::verifyDescriptorSignature(in.substr(0, half), in.substr(half), kKey));
  check(!tv::verifyDescriptorSignature(in.substr(half), in.substr(0, half), kKey));

  if (const auto build = tv::buildOfPackageVersion(in)) {
    check(*build > 0);
    check(in.ends_with(std::to_string(*build)));
  }
  return 0;
}
