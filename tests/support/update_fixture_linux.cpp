/*
 * Makes what an update mirror serves: key text, detached signatures, hashes, gzip data, descriptor
 * JSON and the files on disk. A test builds the JSON with descriptorJSON, which hashes the plain
 * file through sha256Hex, and hands that text to publishDescriptor. The overload without a
 * signature signs the text with the dev key and passes both to the other one, which does the
 * writing. The signature covers the exact bytes of the text, so a change made after signing
 * invalidates it.
 */
#include "support/update_fixture.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <zlib.h>

#include <memory>

#include "base/format.h"
#include "base/fs.h"
#include "support/built.h"
#include "update/platform.h"

namespace tv::test {
namespace {

std::string pemOf(EVP_PKEY* key) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  // The pointer leads into memory the BIO owns and has no terminating zero, so the text is copied
  // by length before the BIO is freed.
  const long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(n));
}

}  // namespace

std::string devSigningKeyPem() { return *readFile(sourceDir() + "/tests/fixtures/update/dev-signing-key.pem"); }

std::string otherSigningKeyPem() {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), EVP_PKEY_free);
  return pemOf(key.get());
}

std::string signWith(const std::string& keyPem, std::string_view text) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(
      BIO_new_mem_buf(keyPem.data(), static_cast<int>(keyPem.size())), BIO_free);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  unsigned char sig[64];
  std::size_t len = sizeof sig;
  // Ed25519 hashes internally, so the digest argument stays null and the whole text goes through
  // one EVP_DigestSign call, with no update steps. len enters as the buffer's capacity and comes
  // back as the bytes written, 64.
  EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get());
  EVP_DigestSign(ctx.get(), sig, &len, reinterpret_cast<const unsigned char*>(text.data()),
                 text.size());
  return std::string(reinterpret_cast<char*>(sig), len);
}

std::string sha256Hex(std::string_view data) {
  unsigned char md[32];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
  std::string hex;
  // Two digits for each byte keep leading zeros: 0x0a gives "0a", and 32 bytes give 64 characters.
  for (unsigned i = 0; i < len; ++i) hex += sprintf("%02x", static_cast<unsigned>(md[i]));
  return hex;
}

std::string gzipData(std::string_view data) {
  z_stream zs{};
  // Adding 16 to the window bits selects a gzip header and trailer instead of the zlib ones.
  deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  // Asked after the init, deflateBound knows the chosen format; room for the worst case lets a
  // single Z_FINISH call complete the stream.
  std::string out(deflateBound(&zs, data.size()) + 64, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

std::string descriptorJSON(long long build, const std::string& version, const std::string& url,
                           const std::string& gzUrl, std::string_view file) {
  // Hash and size describe the uncompressed file even when gzUrl is set: "program" gives size 7.
  return sprintf(
      R"({"build":%d,"version":%q,"url":%q,"gzUrl":%q,"sha256":%q,"size":%d,"notes":["n1"]})",
      build, version, url, gzUrl, sha256Hex(file), static_cast<long long>(file.size()));
}

void publishDescriptor(const std::string& root, const std::string& text) {
  publishDescriptor(root, text, signWith(devSigningKeyPem(), text));
}

void publishDescriptor(const std::string& root, const std::string& text,
                       std::optional<std::string> sig) {
  const std::string path = joinPath(root, descriptorName());
  (void)writeFileAtomic(path, text);
  // Removing the old signature first means nullopt leaves none behind from an earlier publish into
  // the same root.
  removeFile(path + ".sig");
  if (sig) (void)writeFileAtomic(path + ".sig", *sig);
}

void publishFile(const std::string& root, const std::string& path, std::string_view data) {
  // No separator is added, so path brings its own slash: "/srv" and "/f/t" give "/srv/f/t".
  const std::string full = root + path;
  makeDirs(parentDir(full));
  (void)writeFileAtomic(full, data);
}

}  // namespace tv::test
