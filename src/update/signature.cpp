#include "update/signature.h"

#include "base/base64.h"
#include "base/trim.h"

namespace tv {
namespace {

constexpr std::size_t kKeyBytes = 32;
constexpr std::size_t kSigBytes = 64;

// The raw signature: served as it is, or as base64 text (a line break after it is common).
std::string rawSignature(std::string_view sig) {
  if (sig.size() == kSigBytes) return std::string(sig);
  if (sig.size() > 200) return {};
  auto decoded = base64Decode(trimSpace(sig));
  return decoded && decoded->size() == kSigBytes ? *decoded : std::string();
}

}  // namespace

bool verifyDescriptorSignature(std::string_view message, std::string_view sig,
                               std::string_view publicKeyB64) {
  auto key = base64Decode(publicKeyB64);
  if (!key || key->size() != kKeyBytes) return false;
  const std::string raw = rawSignature(sig);
  if (raw.empty()) return false;
  return ed25519Verify(*key, message, raw);
}

}  // namespace tv
