#include "engine/payload.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <mutex>

#include "base/admin_dir.h"
#include "base/embedded.h"
#include "base/fs.h"
#include "base/workdir.h"

namespace tv {
namespace {

std::mutex singBoxExeMu;
std::string singBoxExeRecorded;  // guarded by singBoxExeMu

// Decompresses a whole gzip image (one member or several in a row, like `cat a.gz b.gz`).
// zlib checks each member's CRC and length, so a damaged image never yields output.
std::optional<std::string> gunzip(std::string_view gz, std::size_t sizeHint) {
  z_stream zs{};
  if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) return std::nullopt;
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
  zs.avail_in = static_cast<uInt>(gz.size());
  std::string out;
  out.reserve(std::min<std::size_t>(sizeHint, std::size_t{256} << 20));
  char buf[65536];
  bool ok = false;
  for (;;) {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    const int rc = inflate(&zs, Z_NO_FLUSH);
    out.append(buf, sizeof buf - zs.avail_out);
    if (rc == Z_STREAM_END) {
      if (zs.avail_in == 0) {
        ok = true;
        break;
      }
      if (inflateReset(&zs) != Z_OK) break;  // the next member follows
      continue;
    }
    if (rc != Z_OK) break;  // damaged, or cut short (Z_BUF_ERROR: no progress possible)
  }
  inflateEnd(&zs);
  if (!ok) return std::nullopt;
  return out;
}

// The uncompressed size modulo 2^32 that ends the gzip trailer, little-endian.
std::optional<std::uint32_t> gzipSize(std::string_view gz) {
  if (gz.size() < 4) return std::nullopt;
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(gz[gz.size() - 4 + i]);
  return v;
}

}  // namespace

std::string installSingBox(const std::string& dir, std::optional<std::string_view> gz) {
  makeDirs(dir);
  const std::string path = joinPath(dir, singBoxFileName());
  if (!gz) return path;
  const std::optional<std::uint32_t> expected = gzipSize(*gz);
  const auto have = fileSize(path);
  if (have && expected && static_cast<std::uint32_t>(*have) == *expected) return path;
  if (auto image = gunzip(*gz, expected.value_or(0))) (void)writeFileAtomic(path, *image, 0755);
  return path;
}

std::string installWintun(const std::string& dir, std::string_view dll) {
  makeDirs(dir);
  const std::string path = joinPath(dir, "wintun.dll");
  if (fileSize(path) == dll.size()) {
    if (auto have = readFile(path); have && *have == dll) return path;
  }
  // What stays there after a failed write is not the driver, so no path to it is given out.
  if (!writeFileAtomic(path, dll, 0644)) return {};
  return path;
}

std::string payloadDir() {
  auto dir = adminOnlyDir();
  return dir ? *dir : workDir();
}

std::string singBoxSetup() {
  const std::string path = installSingBox(payloadDir(), payloadFiles.find("singBoxGz"));
  {
    std::lock_guard lock(singBoxExeMu);
    singBoxExeRecorded = path;
  }
  hideDir(workDir());
  return path;
}

std::optional<std::string> singBoxImage() {
  const auto gz = payloadFiles.find("singBoxGz");
  if (!gz) return std::nullopt;
  return gunzip(*gz, gzipSize(*gz).value_or(0));
}

std::string singBoxPathFrom(const std::string& singBoxExe, const std::string& exeDir) {
  if (!singBoxExe.empty()) return singBoxExe;
  const std::string name = singBoxFileName();
  if (!exeDir.empty()) {
    if (const auto p = joinPath(joinPath(exeDir, "bin"), name); fileExists(p)) return p;
    if (const auto p = joinPath(exeDir, name); fileExists(p)) return p;
  }
  return joinPath("bin", name);
}

std::string singBoxPath() {
  std::string recorded;
  {
    std::lock_guard lock(singBoxExeMu);
    recorded = singBoxExeRecorded;
  }
  if (!recorded.empty()) return recorded;
  const std::string exe = ownExecutablePath();
  return singBoxPathFrom({}, exe.empty() ? std::string() : parentDir(exe));
}

}  // namespace tv
