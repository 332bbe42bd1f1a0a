// Our own Ed25519 verifier against signatures that OpenSSL makes, with fresh random keys and
// messages on every run.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>
#include <random>
#include <string>

#include "update/ed25519_verify.h"

namespace tv {
namespace {

// Signs random messages with OpenSSL and expects ed25519::verify to accept them, then flips one
// random bit in the key, the signature or the message and expects a refusal. signRandom makes a
// new key pair for each round and returns the public key, message and signature as raw bytes. One
// generator supplies message lengths, message bytes and bit positions, while OpenSSL draws the
// keys itself.
struct Signed {
  std::string key, message, sig;
};

Signed signRandom(std::mt19937& rng) {
  EVP_PKEY* raw = nullptr;
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> gen(
      EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr), EVP_PKEY_CTX_free);
  EXPECT_TRUE(gen && EVP_PKEY_keygen_init(gen.get()) == 1 && EVP_PKEY_keygen(gen.get(), &raw) == 1);
  // Takes ownership of the key that keygen allocated through raw.
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(raw, EVP_PKEY_free);

  Signed out;
  out.key.resize(32);
  std::size_t keyLen = out.key.size();
  EXPECT_EQ(EVP_PKEY_get_raw_public_key(
                pkey.get(), reinterpret_cast<unsigned char*>(out.key.data()), &keyLen),
            1);
  out.message.resize(std::uniform_int_distribution<std::size_t>(0, 600)(rng));
  for (char& c : out.message) c = static_cast<char>(rng());

  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  out.sig.resize(64);
  std::size_t sigLen = out.sig.size();
  // Ed25519 does its own hashing, so no digest is named and the message is signed in one call.
  EXPECT_EQ(EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()), 1);
  EXPECT_EQ(EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(out.sig.data()), &sigLen,
                           reinterpret_cast<const unsigned char*>(out.message.data()),
                           out.message.size()),
            1);
  return out;
}

std::string flipBit(std::string s, std::mt19937& rng) {
  // s must not be empty: 8 * 0 - 1 would wrap to a huge upper bound. The caller therefore skips
  // empty messages.
  const std::size_t bit = std::uniform_int_distribution<std::size_t>(0, 8 * s.size() - 1)(rng);
  s[bit / 8] ^= static_cast<char>(1 << (bit % 8));
  return s;
}

TEST(Ed25519, AgreesWithOpenssl) {
  std::mt19937 rng(std::random_device{}());
  for (int i = 0; i < 300; ++i) {
    const Signed s = signRandom(rng);
    ASSERT_TRUE(ed25519::verify(s.key, s.message, s.sig)) << i;
    EXPECT_FALSE(ed25519::verify(flipBit(s.key, rng), s.message, s.sig)) << i;
    EXPECT_FALSE(ed25519::verify(s.key, s.message, flipBit(s.sig, rng))) << i;
    if (!s.message.empty()) {
      EXPECT_FALSE(ed25519::verify(s.key, flipBit(s.message, rng), s.sig)) << i;
    }
  }
}

}  // namespace
}  // namespace tv
