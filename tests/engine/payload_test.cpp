/*
 * Unpacks the embedded sing-box core and the wintun driver into a work folder and picks the path
 * the core is started from. The two files follow different rules: a core already there is kept if
 * its size matches, while the driver is compared byte by byte. The helpers gzip() and image() make
 * archives and contents in memory, and every extraction case gets a temporary folder of its own.
 * Besides the resulting file, the tests check that no half-written or temporary file stays beside
 * it.
 */
#include "engine/payload.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>

#include "base/embedded.h"
#include "base/fs.h"
#include "proxy/bypass_rules.h"
#include "support/test_util.h"

namespace tv {
namespace {

namespace sfs = std::filesystem;

// Packs data as one gzip member. Adding 16 to the window bits asks zlib for the gzip header and
// trailer instead of its own, and a buffer of deflateBound() bytes lets a single Z_FINISH call end
// the stream. The string is then cut to the bytes really produced.
std::string gzip(std::string_view data) {
  z_stream zs{};
  EXPECT_EQ(deflateInit2(&zs, 9, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&zs, data.size()), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

// Repeatable content of n bytes. Two images with different start characters differ at every index,
// so a kept file can't be taken for a written one. The i >> 7 term shifts the pattern as it goes
// on, so that it doesn't simply repeat every 256 bytes.
std::string image(std::size_t n, char start) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(start + i * 31 + (i >> 7));
  return s;
}

// Windows has no mode bits: the C runtime reports a writable ".exe" as readable, writable and
// executable by everyone.
#ifdef _WIN32
constexpr sfs::perms kWrittenCoreMode = sfs::perms::all;
#else
constexpr sfs::perms kWrittenCoreMode = static_cast<sfs::perms>(0755);
#endif

TEST(SingBoxExtraction, WritesOnlyWhenMissingOrOfAnotherSize) {
  const std::string core = image(70000, 'a');
  const std::string gz = gzip(core);
  std::string broken = gz;
  broken[gz.size() / 2] = static_cast<char>(~broken[gz.size() / 2]);  // trailer still says 70000
  const std::string sameSize = image(core.size(), 'z');
  const std::string otherSize = image(1234, 'q');
  // Used as a second gzip member. The joined archive then ends in a trailer that says 500,
  // although its content is 70000 + 500 bytes.
  const std::string second = image(500, 'm');

  struct Case {
    std::string name;
    std::optional<std::string> existing;  // file content before; nullopt: no file
    std::optional<std::string> gz;        // embedded image; nullopt: absent
    std::optional<std::string> want;      // file content after; nullopt: no file
  } cases[] = {
      {"missing file is written", std::nullopt, gz, core},
      {"same size other content is kept", sameSize, gz, sameSize},
      {"other size is replaced", otherSize, gz, core},
      {"empty file is replaced", std::string(), gz, core},
      {"broken image writes nothing", std::nullopt, broken, std::nullopt},
      {"broken image keeps the old file", otherSize, broken, otherSize},
      {"image cut short writes nothing", std::nullopt, gz.substr(0, gz.size() - 9), std::nullopt},
      {"image shorter than its trailer", otherSize, gz.substr(0, 2), otherSize},
      {"trailing garbage writes nothing", std::nullopt, gz + "garbage!", std::nullopt},
      {"absent image writes nothing", std::nullopt, std::nullopt, std::nullopt},
      {"absent image keeps the old file", otherSize, std::nullopt, otherSize},
      {"members in a row are joined", std::nullopt, gz + gzip(second), core + second},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir tmp;
    // None of these folders exists yet, so the cases without an earlier file also check that
    // missing parents are made.
    const std::string dir = tmp.file("a/b/Tarvelin");
    const std::string path = joinPath(dir, singBoxFileName());
    if (c.existing) {
      ASSERT_TRUE(makeDirs(dir));
      // Mode 0600 differs from that of a written core, so the check below notices a replacement
      // that merely took over the old file's mode.
      ASSERT_TRUE(writeFileAtomic(path, *c.existing, 0600));
    }
    std::optional<std::string_view> payload;
    if (c.gz) payload = *c.gz;

    // The path comes back even if nothing was written; the result doesn't tell a caller whether a
    // core is there.
    EXPECT_EQ(installSingBox(dir, payload), path);
    EXPECT_TRUE(sfs::is_directory(dir));
    EXPECT_EQ(test::strayFiles(dir, {singBoxFileName()}), std::vector<std::string>{});
    if (!c.want) {
      EXPECT_FALSE(fileExists(path));
      continue;
    }
    auto got = readFile(path);
    ASSERT_TRUE(got);
    EXPECT_TRUE(*got == *c.want) << "content differs; size " << got->size();
    // Tells a written file from a kept one. This holds as long as no case expects the very content
    // it started with to be written again.
    if (c.want != c.existing) {
      // A written core is executable; a kept file keeps its mode.
      EXPECT_EQ(sfs::status(path).permissions() & sfs::perms::all, kWrittenCoreMode);
    }
  }
}

TEST(SingBoxExtraction, SetupUsesTheWorkFolder) {
  test::TempDir tmp;
  test::ScopedEnv env(test::kConfigHomeVar, tmp.path());
  const std::string path = singBoxSetup();
  EXPECT_EQ(path, joinPath(joinPath(tmp.path(), "Tarvelin"), singBoxFileName()));
  EXPECT_EQ(singBoxPath(), path);
  EXPECT_TRUE(sfs::is_directory(tmp.path() + "/Tarvelin"));
  // A build may carry no core; then setup still makes the folder but leaves no file in it.
  if (const auto gz = payloadFiles.find("singBoxGz")) {
    ASSERT_GE(gz->size(), 4u);
    // The last four bytes of a gzip member hold the unpacked size, lowest byte first, so the loop
    // starts at the highest one. For 70000 the bytes are 70 11 01 00 in hex, which gives
    // 0x00011170.
    std::uint32_t isize = 0;
    for (int i = 3; i >= 0; --i)
      isize = (isize << 8) | static_cast<unsigned char>((*gz)[gz->size() - 4 + i]);
    EXPECT_EQ(fileSize(path), std::optional<std::uint64_t>(isize));
  } else {
    EXPECT_FALSE(fileExists(path));
  }
}

// A plain file stands where the parent folder should be, so the work folder can't be created. The
// setup calls must get through this without throwing, and the file must keep its content.
TEST(SingBoxExtraction, WorkFolderThatCannotBeMade) {
  test::TempDir tmp;
  ASSERT_TRUE(writeFileAtomic(tmp.file("plain-file"), "x"));
  test::ScopedEnv env(test::kConfigHomeVar, tmp.file("plain-file"));
  const std::string core = image(100, 'c');
  const std::string dir = joinPath(tmp.file("plain-file"), "Tarvelin");
  EXPECT_EQ(installSingBox(dir, gzip(core)), joinPath(dir, singBoxFileName()));
  rulesSetup();
  (void)singBoxSetup();
  EXPECT_EQ(test::strayFiles(tmp.path(), {"plain-file"}), std::vector<std::string>{});
  EXPECT_EQ(readFile(tmp.file("plain-file")).value(), "x");
}

// The elevated program loads this file, so only the exact embedded bytes stay.
TEST(WintunExtraction, KeepsOnlyTheExactDriver) {
  const std::string dll = image(5000, 'w');
  struct Case {
    const char* name;
    std::optional<std::string> existing;
  } cases[] = {
      {"missing file is written", std::nullopt},
      {"same size other content is replaced", image(dll.size(), 'p')},
      {"other size is replaced", image(10, 'p')},
      {"the driver itself stays", dll},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir tmp;
    const std::string dir = tmp.file("a/Tarvelin");
    const std::string path = joinPath(dir, "wintun.dll");
    if (c.existing) {
      ASSERT_TRUE(makeDirs(dir));
      ASSERT_TRUE(writeFileAtomic(path, *c.existing));
    }
    // Taken before the install, to show that a driver with the right bytes isn't written a second
    // time.
    const auto before = c.existing ? sfs::last_write_time(path) : sfs::file_time_type();
    EXPECT_EQ(installWintun(dir, dll), path);
    auto got = readFile(path);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, dll);
    EXPECT_EQ(test::strayFiles(dir, {"wintun.dll"}), std::vector<std::string>{});
    if (c.existing == dll) {
      EXPECT_EQ(sfs::last_write_time(path), before) << "rewritten";
    }
  }
  // When the driver can't be written (here a folder stands in its place), what is there must
  // not be loaded: no path comes back.
  test::TempDir tmp;
  ASSERT_TRUE(makeDirs(tmp.file("wintun.dll")));
  EXPECT_EQ(installWintun(tmp.path(), dll), "");
}

// Gives path the system's separators: "bin/x" becomes "bin\x" on Windows and stays as it is on
// Linux.
std::string native(const std::string& path) {
  return std::filesystem::path(path).make_preferred().string();
}

// The order is the extracted path, then bin/ below the folder, then the folder itself. The
// extracted path is returned without a look at the disk: "/opt/elsewhere/core" wins though no case
// creates it. With nothing found, the result is a relative path under bin.
TEST(SingBoxPath, FallsBackNextToTheExecutable) {
  const std::string name = singBoxFileName();
  struct Case {
    std::string name;
    std::string singBoxExe;
    std::vector<std::string> files;  // made below the executable's folder
    std::string want;                // "<dir>" stands for that folder
  } cases[] = {
      {"extracted path wins", "/opt/elsewhere/core", {"bin/" + name, name}, "/opt/elsewhere/core"},
      {"bin first", "", {"bin/" + name, name}, "<dir>/bin/" + name},
      {"beside the executable", "", {name}, "<dir>/" + name},
      {"nothing there", "", {}, "bin/" + name},
  };
  for (const auto& c : cases) {
    test::TempDir tmp;
    for (const auto& f : c.files) {
      ASSERT_TRUE(makeDirs(parentDir(tmp.file(f))));
      ASSERT_TRUE(writeFileAtomic(tmp.file(f), "core", 0755));
    }
    // The table writes "/"; a path the program joins itself has the system's separator, while
    // the folder it is given keeps its own.
    std::string want = c.singBoxExe.empty() ? native(c.want) : c.want;
    // The mark is five characters long, so substr(5) keeps the separator that follows it.
    if (want.rfind("<dir>", 0) == 0) want = tmp.path() + want.substr(5);
    EXPECT_EQ(singBoxPathFrom(c.singBoxExe, tmp.path()), want) << c.name;
  }
  // An empty folder must give the relative path too, not one that starts at the root.
  EXPECT_EQ(singBoxPathFrom("", ""), native("bin/" + name));
}

}  // namespace
}  // namespace tv
