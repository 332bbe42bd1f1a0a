// libFuzzer target for the Ed25519 check that the Windows build carries itself (no crypto library
// there has Ed25519): on every input it must say what OpenSSL says. The input is a public key (32
// bytes), a signature (64 bytes) and the message (the rest); the corpus holds valid signatures,
// whose mutations reach the edge cases (points off the curve, non-canonical values).
#include <cstdint>
#include <string_view>

#include "check.h"
#include "update/ed25519_verify.h"
#include "update/signature.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  if (in.size() < 96) return 0;
  const std::string_view key = in.substr(0, 32), sig = in.substr(32, 64), message = in.substr(96);
  check(tv::ed25519::verify(key, message, sig) == tv::ed25519Verify(key, message, sig));
  return 0;
}
