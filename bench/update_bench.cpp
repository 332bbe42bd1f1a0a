// Download figures of the updater against an nginx mirror that limits each connection to
// 4 MiB/s: six segments, the single stream, and aria2c -x6 -s6 on the same 64 MiB file in the
// same run; then the time to verify (SHA-256 and signature) that file. Runs in a private network
// namespace (needs root, nginx and aria2).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

#include "base/fs.h"
#include "base/settings.h"
#include "support/https_fake.h"
#include "support/netns.h"
#include "support/nginx.h"
#include "support/test_util.h"
#include "support/update_fixture.h"
#include "update/download.h"
#include "update/platform.h"
#include "update/signature.h"

using namespace std::chrono;

namespace {

// Runs f once and returns the elapsed seconds. The steady clock keeps a change of the system time
// out of the figure.
template <class F>
double timeOf(F&& f) {
  const auto t0 = steady_clock::now();
  f();
  return duration<double>(steady_clock::now() - t0).count();
}

}  // namespace

int main() {
  tv::test::TestCA ca;
  // Comes before nginx and aria2c are started, because a child process inherits the network
  // namespace of its parent and both must meet on the same loopback.
  if (!tv::test::enterPrivateNetwork()) {
    std::fprintf(stderr, "needs root (network namespace)\n");
    return 1;
  }
  tv::test::TempDir dir;
  tv::test::ScopedEnv config("XDG_CONFIG_HOME", dir.file("config"));
  const std::size_t size = 64u << 20;
  std::string file(size, '\0');
  // The fixed seed makes the file's bytes the same on every run. The size is a multiple of 8, so
  // the last 8-byte copy ends exactly at the end of the string.
  std::mt19937_64 gen(7);
  for (std::size_t i = 0; i < size; i += 8) {
    const auto v = gen();
    std::memcpy(file.data() + i, &v, 8);
  }
  tv::test::publishFile(dir.file("root"), "/f/tarvelin-68", file);
  // With 4 MiB/s for each connection, one stream needs about 64 / 4 = 16 s and six at full rate
  // about 64 / 24 = 2.7 s.
  tv::test::Nginx nginx(ca, {{9451, dir.file("root"), true, "4m", 0, 0}});
  const std::string mirror = "https://127.0.0.1:9451";
  tv::UpdateSource src;
  src.mirrors = {mirror};
  src.extraCAPem = ca.certPem();
  tv::UpdateProgress progress;
  const auto expected = tv::ExpectedSize::exactly(static_cast<std::int64_t>(size));

  // An unreadable file counts as different. It is called only after all the downloads, so reading
  // and comparing stay out of their times.
  const auto same = [&](const std::string& path) {
    auto got = tv::readFile(path);
    return got && *got == file;
  };
  const double segmented = timeOf([&] {
    if (!tv::downloadUpdate(src, progress, "/f/tarvelin-68", dir.file("seg"), expected)) {
      std::abort();
    }
  });
  const double single = timeOf([&] {
    if (!tv::downloadProgress(src, progress, mirror + "/f/tarvelin-68", dir.file("one"),
                              expected)) {
      std::abort();
    }
  });
  (void)tv::writeFileAtomic(dir.file("ca.pem"), ca.certPem());
  // The time includes starting the shell and aria2c, while the updater's downloads run inside this
  // process. The CA file must be on disk before the first call.
  const auto aria = [&](const std::string& extra, const std::string& out) {
    const std::string cmd = "aria2c -q -x6 -s6 " + extra + " --file-allocation=none --ca-certificate=" +
                            dir.file("ca.pem") + " -d " + dir.path() + " -o " + out + " " + mirror +
                            "/f/tarvelin-68";
    return timeOf([&] {
      if (std::system(cmd.c_str()) != 0) std::abort();
    });
  };
  const double aria6 = aria("", "aria");
  // aria2's default minimum split size of 20 MiB keeps a 64 MiB file from being cut into six; 1
  // MiB allows all six connections.
  const double aria6k1 = aria("-k1M", "aria-k1m");
  if (!same(dir.file("seg")) || !same(dir.file("one")) || !same(dir.file("aria"))) {
    std::fprintf(stderr, "a download differs from the file\n");
    return 1;
  }

  const std::string desc = tv::test::descriptorJSON(68, "1.1", "/f/tarvelin-68", "", file);
  const std::string sig = tv::test::signWith(tv::test::devSigningKeyPem(), desc);
  const std::string want = tv::test::sha256Hex(file);
  const int rounds = 5;
  // Five rounds are timed together and divided by their count. Each round hashes the file from
  // disk again and reaches the signature check only when the hash matches; a failure aborts, so no
  // figure comes from a failed check.
  const double verify = timeOf([&] {
                          for (int i = 0; i < rounds; ++i) {
                            auto h = tv::sha256File(dir.file("seg"));
                            if (!h || *h != want ||
                                !tv::verifyDescriptorSignature(desc, sig, tv::buildSettings().updatePublicKey)) {
                              std::abort();
                            }
                          }
                        }) / rounds;

  const double mib = static_cast<double>(size) / (1 << 20);
  std::printf("64 MiB from nginx, limit_rate 4m per connection\n");
  std::printf("  six segments         %6.2f s  %6.2f MiB/s\n", segmented, mib / segmented);
  std::printf("  single stream        %6.2f s  %6.2f MiB/s\n", single, mib / single);
  std::printf("  aria2c -x6 -s6       %6.2f s  %6.2f MiB/s\n", aria6, mib / aria6);
  std::printf("  aria2c -x6 -s6 -k1M  %6.2f s  %6.2f MiB/s\n", aria6k1, mib / aria6k1);
  // The other download's time over the segmented one: above 1 the segments are faster, as 16 s /
  // 2.7 s gives about 5.9.
  std::printf("  segments / single stream       %5.2fx\n", single / segmented);
  std::printf("  segments / aria2c -x6 -s6      %5.2fx\n", aria6 / segmented);
  std::printf("  segments / aria2c -x6 -s6 -k1M %5.2fx\n", aria6k1 / segmented);
  std::printf("verify 64 MiB (SHA-256 + Ed25519 signature): %.3f s (mean of %d)\n", verify, rounds);
  return 0;
}
