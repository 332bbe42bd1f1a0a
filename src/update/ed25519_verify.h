#pragma once
// Ed25519 signature verification (RFC 8032, section 5.1.7) without a crypto library, for
// platforms whose system library has no Ed25519. Verification only: no secret is ever handled,
// so the arithmetic does not need to run in constant time.
#include <string_view>

namespace tv::ed25519 {

// True when sig (64 bytes) is a valid signature of message under publicKey (32 bytes). Keys that
// are no point of the curve, a non-canonical S (S >= L) and wrong sizes never verify.
bool verify(std::string_view publicKey, std::string_view message, std::string_view sig);

}  // namespace tv::ed25519
