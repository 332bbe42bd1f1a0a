/*
 * Draws the control API secret from the Windows CNG random generator.
 */
#include <windows.h>
#include <bcrypt.h>

#include <array>

#include "base/format.h"
#include "proxy/clash_secret.h"

namespace tv {

Result<std::string> newClashSecret() {
  std::array<unsigned char, 32> raw{};
  // The null algorithm handle is valid only together with BCRYPT_USE_SYSTEM_PREFERRED_RNG.
  const NTSTATUS status = BCryptGenRandom(nullptr, raw.data(), static_cast<ULONG>(raw.size()),
                                          BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  if (status != 0) return errorf("random source unavailable (%d)", static_cast<long>(status));
  // Two digits per byte, so 32 bytes give 64 characters.
  return sprintf("%x", std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size()));
}

}  // namespace tv
