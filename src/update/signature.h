#pragma once
// Authenticity of update descriptors: each mirror serves, beside the descriptor, the detached
// Ed25519 signature of its exact bytes (64 raw bytes, or their base64).
#include <string>
#include <string_view>

namespace tv {

// True when sig is a valid signature of message under publicKeyB64 (base64 of the raw 32-byte
// key). A malformed key or signature, or an empty key, never verifies.
bool verifyDescriptorSignature(std::string_view message, std::string_view sig,
                               std::string_view publicKeyB64);

// The platform's Ed25519 check over raw bytes: a 32-byte key and a 64-byte signature.
bool ed25519Verify(std::string_view publicKey, std::string_view message, std::string_view sig);

}  // namespace tv
