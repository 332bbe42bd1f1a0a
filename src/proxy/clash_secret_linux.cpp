/*
 * Draws the control API secret from OpenSSL's random generator.
 */
#include <openssl/err.h>
#include <openssl/rand.h>

#include <array>

#include "base/format.h"
#include "proxy/clash_secret.h"

namespace tv {

Result<std::string> newClashSecret() {
  std::array<unsigned char, 32> raw{};
  if (RAND_bytes(raw.data(), static_cast<int>(raw.size())) != 1) {
    // Takes the earliest queued error for the message, then empties the thread's queue so later
    // OpenSSL calls don't see leftovers.
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    return errorf("random source unavailable (%d)", code);
  }
  return sprintf("%x", std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size()));
}

}  // namespace tv
