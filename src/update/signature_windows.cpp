// CNG has no Ed25519, so Windows checks descriptor signatures with our own verifier.
#include "update/ed25519_verify.h"
#include "update/signature.h"

namespace tv {

bool ed25519Verify(std::string_view publicKey, std::string_view message, std::string_view sig) {
  return ed25519::verify(publicKey, message, sig);
}

}  // namespace tv
