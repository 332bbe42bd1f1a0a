#include <openssl/err.h>
#include <openssl/rand.h>

#include <array>

#include "base/format.h"
#include "proxy/clash_secret.h"

namespace tv {

Result<std::string> newClashSecret() {
  std::array<unsigned char, 32> raw{};
  if (RAND_bytes(raw.data(), static_cast<int>(raw.size())) != 1) {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    return errorf("random source unavailable (%d)", code);
  }
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(raw.size() * 2);
  for (const unsigned char b : raw) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 0x0f]);
  }
  return out;
}

}  // namespace tv
