// libFuzzer target for the sign-in reply scanners, XML escaping and HTML character references.
// The README says how to build and run it.
// Besides crashes and sanitizer findings it checks what must hold for every input.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "cisco/auth_reply.h"
#include "cisco/html_refs.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

// A value the scanners return is a non-empty run without '"' that occurs in the reply.
void checkValue(std::string_view in, const std::string& v) {
  check(v.find('"') == std::string::npos);
  check(v.empty() || in.find(v) != std::string_view::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  checkValue(in, tv::cisco::replyType(in));
  checkValue(in, tv::cisco::formAction(in));
  checkValue(in, tv::cisco::formId(in));
  for (const std::string& name : tv::cisco::fieldNames(in)) {
    check(!name.empty());
    checkValue(in, name);
  }
  const std::string error = tv::cisco::errorText(in);
  check(error.find('<') == std::string::npos);
  check(error.empty() || in.find(error + "</error>") != std::string_view::npos);

  const std::string escaped = tv::cisco::xmlEscape(in);
  check(escaped.find_first_of("<>") == std::string::npos);
  // Decoding what was escaped gives the text back, unless the text held references of its own.
  if (in.find('&') == std::string_view::npos) check(tv::cisco::htmlUnescape(escaped) == in);
  const std::string decoded = tv::cisco::htmlUnescape(in);
  if (in.find('&') == std::string_view::npos) check(decoded == in);
  return 0;
}
