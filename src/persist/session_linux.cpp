// The saved sign-in's encryption on Linux: AES-256-GCM with a random key of the user's own, kept
// in a 0600 file in a 0700 folder outside the work folder:
//   $XDG_STATE_HOME/tarvelin/session.key (by default ~/.local/state/tarvelin/session.key).
// Another user cannot read the key, a copied session.dat is useless without it, and a changed
// byte anywhere in the file fails the authentication tag.
//
// Sealed form: "TVSS", version 1, a 12-byte random nonce, the ciphertext, the 16-byte tag. The
// first five bytes are authenticated as associated data.
#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/format.h"
#include "base/fs.h"
#include "persist/session.h"

namespace tv {
namespace {

constexpr std::string_view magic = "TVSS\x01";
constexpr std::size_t keySize = 32;
constexpr std::size_t nonceSize = 12;
constexpr std::size_t tagSize = 16;

// A key held in memory; wiped when it goes away.
struct Key {
  unsigned char bytes[keySize] = {};
  ~Key() { OPENSSL_cleanse(bytes, sizeof bytes); }
};

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

std::string homeDir() {
  if (const char* h = std::getenv("HOME"); h && h[0] == '/') return h;
  if (const passwd* pw = getpwuid(geteuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/') {
    return pw->pw_dir;
  }
  return {};
}

// The folder that holds the key ("" when it cannot be determined). A relative XDG_STATE_HOME is
// ignored, as the XDG base-directory rules say.
std::string keyDir() {
  if (const char* x = std::getenv("XDG_STATE_HOME"); x && x[0] == '/') {
    return joinPath(x, "tarvelin");
  }
  const std::string home = homeDir();
  if (home.empty()) return {};
  return joinPath(joinPath(joinPath(home, ".local"), "state"), "tarvelin");
}

std::string errnoText() { return std::strerror(errno); }

// Creates the folder and its missing parents with mode 0700; the key folder itself must end up
// owned by this user and closed to everyone else.
Status ensureKeyDir(const std::string& dir) {
  std::string partial;
  std::size_t pos = 0;
  while (pos != std::string::npos) {
    const std::size_t next = dir.find('/', pos + 1);
    partial = dir.substr(0, next);
    pos = next;
    if (partial.empty()) continue;
    if (mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
      return Error(sprintf("mkdir %s: %s", partial, errnoText()));
    }
  }
  struct stat st {};
  if (lstat(dir.c_str(), &st) != 0) return Error(sprintf("stat %s: %s", dir, errnoText()));
  if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid()) {
    return Error(sprintf("%s: not a folder of this user", dir));
  }
  if ((st.st_mode & 077) != 0 && chmod(dir.c_str(), 0700) != 0) {
    return Error(sprintf("chmod %s: %s", dir, errnoText()));
  }
  return {};
}

enum class KeyState { Ok, Missing, Unusable };

// Reads the key file. Unusable: not a regular file of this user, open to others, or not exactly
// keySize bytes.
KeyState readKey(const std::string& path, Key& key) {
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? KeyState::Missing : KeyState::Unusable;
  struct stat st {};
  KeyState state = KeyState::Unusable;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
      (st.st_mode & 077) == 0 && st.st_size == static_cast<off_t>(keySize)) {
    std::size_t done = 0;
    while (done < keySize) {
      const ssize_t n = read(fd, key.bytes + done, keySize - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    if (done == keySize) state = KeyState::Ok;
  }
  close(fd);
  return state;
}

// Writes a fresh random key. With replace false an existing key file wins (two processes that
// create the key at once end up with the same one); with replace true it is replaced.
Status writeNewKey(const std::string& dir, const std::string& path, bool replace) {
  Key fresh;
  if (RAND_bytes(fresh.bytes, keySize) != 1) return Error("no random bytes for the key");
  std::string tmp = joinPath(dir, ".session.key.XXXXXX");
  const int fd = mkostemp(tmp.data(), O_CLOEXEC);  // mode 0600
  if (fd < 0) return Error(sprintf("create %s: %s", tmp, errnoText()));
  fchmod(fd, 0600);
  std::size_t done = 0;
  bool ok = true;
  while (done < keySize) {
    const ssize_t n = write(fd, fresh.bytes + done, keySize - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  if (fsync(fd) != 0) ok = false;
  if (close(fd) != 0) ok = false;
  if (ok) {
    if (replace) {
      ok = rename(tmp.c_str(), path.c_str()) == 0;
    } else {
      // link() never replaces: an existing key is kept and read again by the caller.
      ok = link(tmp.c_str(), path.c_str()) == 0 || errno == EEXIST;
    }
  }
  const int saved = errno;
  unlink(tmp.c_str());
  if (!ok) return Error(sprintf("write %s: %s", path, std::strerror(saved)));
  return {};
}

// The user's key; created on the first call when create is true.
Status loadKey(Key& key, bool create) {
  const std::string dir = keyDir();
  if (dir.empty()) return Error("no folder for the key");
  const std::string path = joinPath(dir, "session.key");
  KeyState state = readKey(path, key);
  if (state == KeyState::Ok) return {};
  if (!create) return Error("no usable key");
  if (Status s = ensureKeyDir(dir); !s) return s;
  if (Status s = writeNewKey(dir, path, state == KeyState::Unusable); !s) return s;
  if (readKey(path, key) != KeyState::Ok) return Error("no usable key");
  return {};
}

}  // namespace

Result<std::string> protect(std::string_view plain) {
  Key key;
  if (Status s = loadKey(key, true); !s) return s.error();
  unsigned char nonce[nonceSize];
  if (RAND_bytes(nonce, nonceSize) != 1) return Error("no random bytes for the nonce");

  Ctx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return Error("no cipher context");
  std::string out(magic);
  out.append(reinterpret_cast<const char*>(nonce), nonceSize);
  const std::size_t body = out.size();
  out.resize(body + plain.size() + tagSize);
  auto* dst = reinterpret_cast<unsigned char*>(out.data());
  int len = 0;
  int fin = 0;
  const bool ok =
      EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, nonceSize, nullptr) == 1 &&
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.bytes, nonce) == 1 &&
      EVP_EncryptUpdate(ctx.get(), nullptr, &len,
                        reinterpret_cast<const unsigned char*>(magic.data()),
                        static_cast<int>(magic.size())) == 1 &&
      EVP_EncryptUpdate(ctx.get(), dst + body, &len,
                        reinterpret_cast<const unsigned char*>(plain.data()),
                        static_cast<int>(plain.size())) == 1 &&
      EVP_EncryptFinal_ex(ctx.get(), dst + body + len, &fin) == 1 &&
      static_cast<std::size_t>(len + fin) == plain.size() &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, tagSize, dst + body + plain.size()) == 1;
  if (!ok) {
    OPENSSL_cleanse(out.data(), out.size());
    return Error("encryption failed");
  }
  return out;
}

Result<std::string> unprotect(std::string_view sealed) {
  if (sealed.size() < magic.size() + nonceSize + tagSize ||
      sealed.substr(0, magic.size()) != magic) {
    return Error("not a sealed session");
  }
  Key key;
  if (Status s = loadKey(key, false); !s) return s.error();
  const auto* src = reinterpret_cast<const unsigned char*>(sealed.data());
  const unsigned char* nonce = src + magic.size();
  const unsigned char* body = nonce + nonceSize;
  const std::size_t bodyLen = sealed.size() - magic.size() - nonceSize - tagSize;
  unsigned char tag[tagSize];
  std::memcpy(tag, body + bodyLen, tagSize);

  Ctx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return Error("no cipher context");
  std::string out(bodyLen, '\0');
  auto* dst = reinterpret_cast<unsigned char*>(out.data());
  int len = 0;
  int fin = 0;
  const bool ok =
      EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, nonceSize, nullptr) == 1 &&
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.bytes, nonce) == 1 &&
      EVP_DecryptUpdate(ctx.get(), nullptr, &len, src, static_cast<int>(magic.size())) == 1 &&
      EVP_DecryptUpdate(ctx.get(), dst, &len, body, static_cast<int>(bodyLen)) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, tagSize, tag) == 1 &&
      EVP_DecryptFinal_ex(ctx.get(), dst + len, &fin) == 1;
  if (!ok) {
    OPENSSL_cleanse(out.data(), out.size());
    return Error("damaged, or sealed with another key");
  }
  return out;
}

}  // namespace tv
