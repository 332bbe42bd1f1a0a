// tarvelin-sign: the distributor's tool for update descriptors.
//
//   tarvelin-sign keygen KEY.pem          new Ed25519 key pair: the private key into KEY.pem
//                                         (mode 0600, never overwritten); prints the public key
//                                         for TARVELIN_UPDATE_PUBLIC_KEY
//   tarvelin-sign pubkey KEY.pem          prints the public key of KEY.pem
//   tarvelin-sign sign KEY.pem FILE       checks FILE as the program would read it and writes its
//                                         signature (64 raw bytes) to FILE.sig
//   tarvelin-sign verify PUBKEY FILE      checks FILE.sig against the base64 public key
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "base/base64.h"
#include "base/fs.h"
#include "update/check.h"
#include "update/signature.h"

namespace {

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// Returns 1 so that a command can report and leave in one statement; main passes that on as the
// exit status, distinct from the 2 for wrong usage.
int fail(const std::string& message) {
  std::fprintf(stderr, "tarvelin-sign: %s\n", message.c_str());
  return 1;
}

// Gives an empty pointer alike for a file that cannot be opened, PEM that does not parse and a key
// of another type, so callers need a single null test. The caller owns the key it gets.
KeyPtr loadKey(const std::string& path) {
  KeyPtr none(nullptr, EVP_PKEY_free);
  FILE* f = std::fopen(path.c_str(), "r");
  if (!f) return none;
  KeyPtr key(PEM_read_PrivateKey(f, nullptr, nullptr, nullptr), EVP_PKEY_free);
  std::fclose(f);
  // PEM_read_PrivateKey accepts RSA, EC and other keys too, so the type has to be checked here;
  // the commands rely on it for the 32-byte public key and 64-byte signature.
  if (!key || EVP_PKEY_id(key.get()) != EVP_PKEY_ED25519) return none;
  return key;
}

// Encodes the 32 raw key bytes, without any PEM or DER wrapping; empty if OpenSSL cannot supply
// exactly that many.
std::string publicKeyB64(EVP_PKEY* key) {
  unsigned char raw[32];
  std::size_t len = sizeof raw;
  if (EVP_PKEY_get_raw_public_key(key, raw, &len) != 1 || len != 32) return {};
  return tv::base64Encode(std::string_view(reinterpret_cast<char*>(raw), len));
}

int keygen(const std::string& path) {
  KeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), EVP_PKEY_free);
  if (!key) return fail("key generation failed");
  // O_EXCL makes the existence test and the creation one step, and the mode applies from the
  // start, so the key is never on disk with wider permissions.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return fail(path + ": cannot create (an existing key is never overwritten)");
  FILE* f = fdopen(fd, "w");
  const bool written = f && PEM_write_PrivateKey(f, key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
  // fclose flushes the buffered PEM, so a full disk may show up only here. It stands before the
  // test of written so that the stream is closed even after a failed write.
  if (!f || std::fclose(f) != 0 || !written) return fail(path + ": cannot write");
  std::printf("%s\n", publicKeyB64(key.get()).c_str());
  return 0;
}

int pubkey(const std::string& keyPath) {
  KeyPtr key = loadKey(keyPath);
  if (!key) return fail(keyPath + ": not an Ed25519 private key in PEM");
  std::printf("%s\n", publicKeyB64(key.get()).c_str());
  return 0;
}

int sign(const std::string& keyPath, const std::string& file) {
  KeyPtr key = loadKey(keyPath);
  if (!key) return fail(keyPath + ": not an Ed25519 private key in PEM");
  auto text = tv::readFile(file);
  if (!text) return fail(file + ": cannot read");
  // The parsed result is only a gate: what gets signed below is the file's exact bytes, so any
  // later edit, even to whitespace, invalidates the signature.
  if (!tv::parseDescriptor(*text)) {
    return fail(file + ": not a descriptor the program accepts (build > 0, size > 0 and sha256 "
                       "of 64 hexadecimal digits are required)");
  }
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  unsigned char sig[64];
  std::size_t len = sizeof sig;
  // Ed25519 does its own hashing, so no digest is named and the message goes in whole in one call.
  // len enters as the buffer's capacity, 64, and comes back as the length written.
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), sig, &len, reinterpret_cast<const unsigned char*>(text->data()),
                     text->size()) != 1 ||
      len != sizeof sig) {
    return fail("signing failed");
  }
  if (!tv::writeFileAtomic(file + ".sig", std::string_view(reinterpret_cast<char*>(sig), len))) {
    return fail(file + ".sig: cannot write");
  }
  return 0;
}

// Returns 0 only for a valid signature, so scripts can go by the exit status.
int verify(const std::string& publicKey, const std::string& file) {
  auto text = tv::readFile(file);
  auto sig = tv::readFile(file + ".sig");
  if (!text || !sig) return fail(file + " or " + file + ".sig: cannot read");
  if (!tv::verifyDescriptorSignature(*text, *sig, publicKey)) return fail("signature not valid");
  std::printf("signature valid\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string cmd = argc > 1 ? argv[1] : "";
  // argc counts the program name and the command too: one operand makes 3, two make 4. A wrong
  // count falls through to the usage text.
  if (cmd == "keygen" && argc == 3) return keygen(argv[2]);
  if (cmd == "pubkey" && argc == 3) return pubkey(argv[2]);
  if (cmd == "sign" && argc == 4) return sign(argv[2], argv[3]);
  if (cmd == "verify" && argc == 4) return verify(argv[2], argv[3]);
  std::fprintf(stderr,
               "usage: tarvelin-sign keygen KEY.pem | pubkey KEY.pem | sign KEY.pem FILE | "
               "verify PUBKEY FILE\n");
  return 2;
}
