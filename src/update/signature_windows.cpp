// Windows' CNG has no Ed25519 signatures (its Curve25519 is for key agreement only), so the check
// runs on Monocypher's Ed25519 (crypto_ed25519_check), vendored under third_party/monocypher
// with its licence (CC0 or 2-clause BSD).
#include "monocypher-ed25519.h"
#include "update/signature.h"

namespace tv {

bool ed25519Verify(std::string_view publicKey, std::string_view message, std::string_view sig) {
  if (publicKey.size() != 32 || sig.size() != 64) return false;
  return crypto_ed25519_check(reinterpret_cast<const uint8_t*>(sig.data()),
                              reinterpret_cast<const uint8_t*>(publicKey.data()),
                              reinterpret_cast<const uint8_t*>(message.data()),
                              message.size()) == 0;
}

}  // namespace tv
