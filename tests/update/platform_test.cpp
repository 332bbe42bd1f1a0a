// The update's file work on the platform: hashing, the download's work file, the executable
// check and the swap of the running executable.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "base/fs.h"
#include "support/test_util.h"
#include "update/part_file.h"
#include "update/platform.h"

namespace tv {
namespace {

// Well-known SHA-256 vectors: no bytes, a short text and a million letters.
TEST(UpdatePlatform, Sha256FileVectors) {
  test::TempDir dir;
  struct Case {
    std::string data;
    const char* hex;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      // More than one read buffer.
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    const std::string path = dir.file("f");
    ASSERT_TRUE(writeFileAtomic(path, c.data).ok());
    auto hex = sha256File(path);
    ASSERT_TRUE(hex.ok()) << hex.error().message();
    // Prints the size on failure, since the data of one row is a million bytes long.
    EXPECT_EQ(*hex, c.hex) << c.data.size();
  }
  EXPECT_FALSE(sha256File(dir.file("missing")).ok());
}

TEST(UpdatePlatform, PartFileSegmentsFromSeveralThreads) {
  test::TempDir dir;
  const std::string path = dir.file("u.part");
  ASSERT_TRUE(writeFileAtomic(path, "old content that must go").ok());
  auto file = PartFile::open(path, PartFile::Mode::Truncate);
  ASSERT_TRUE(file.ok()) << file.error().message();
  constexpr int kSegments = 6;
  constexpr std::int64_t kSegment = 100000;
  // The file gets its full 600000 bytes before any thread starts, so each write falls inside it,
  // whichever thread comes first.
  ASSERT_TRUE((*file)->resize(kSegments * kSegment).ok());
  std::vector<std::thread> workers;
  for (int s = 0; s < kSegments; ++s) {
    // The loop changes s while the threads run, so each takes its own copy; the file is shared by
    // reference.
    workers.emplace_back([&, s] {
      // Small pieces, so that the threads' writes interleave.
      for (std::int64_t at = 0; at < kSegment; at += 1000) {
        // Each thread stays in its own range: with s = 2 and at = 3000 it writes 1000 times "c"
        // from offset 203000.
        EXPECT_TRUE((*file)->writeAt(s * kSegment + at, std::string(1000, char('a' + s))).ok());
      }
    });
  }
  // All threads must end before the close, as they write through the same object.
  for (auto& w : workers) w.join();
  ASSERT_TRUE((*file)->close().ok());
  std::string want;
  for (int s = 0; s < kSegments; ++s) want += std::string(kSegment, char('a' + s));
  // Comparing the whole file catches a misplaced piece, a gap and any of the old content left
  // behind.
  EXPECT_EQ(*readFile(path), want);
}

TEST(UpdatePlatform, PartFileAppendResumesOrCreates) {
  test::TempDir dir;
  const std::string path = dir.file("u.part");
  // The first pass finds no file and creates it; the second must go on after the six bytes already
  // there.
  for (const char* piece : {"first,", "second"}) {
    auto file = PartFile::open(path, PartFile::Mode::Append);
    ASSERT_TRUE(file.ok()) << file.error().message();
    ASSERT_TRUE((*file)->append(piece).ok());
    ASSERT_TRUE((*file)->close().ok());
  }
  EXPECT_EQ(*readFile(path), "first,second");
  {
    auto file = PartFile::open(path, PartFile::Mode::Truncate);
    ASSERT_TRUE(file.ok());
    ASSERT_TRUE((*file)->resize(3).ok());
  }  // closed by the destructor
  EXPECT_EQ(fileSize(path), std::optional<std::uint64_t>(3));
  // Append may create the file but not the folder it belongs in.
  EXPECT_FALSE(PartFile::open(dir.file("missing/u.part"), PartFile::Mode::Append).ok());
}

TEST(UpdatePlatform, ExecutableCheckLooksAtTheFirstBytes) {
  test::TempDir dir;
  // The literal is split because the hex escape would otherwise take the E as another digit.
  // Wrapping the kind in std::string makes the comparison one of text, not of pointers.
  const std::string magic = std::string(executableKind()) == "PE" ? "MZ" : "\x7f" "ELF";
  struct Case {
    std::string data;
    bool ok;
  } cases[] = {
      {magic + "rest of the image", true},
      {magic, true},
      {magic.substr(0, 1), false},
      {"", false},
      {"<html>error page</html>", false},
  };
  // The signature alone is enough, whatever follows it, while its first byte alone is not.
  for (const auto& c : cases) {
    ASSERT_TRUE(writeFileAtomic(dir.file("x"), c.data).ok());
    EXPECT_EQ(isExecutableImage(dir.file("x")), c.ok) << c.data;
  }
  EXPECT_FALSE(isExecutableImage(dir.file("missing")));
}

TEST(UpdatePlatform, SwapKeepsTheOldFileOrRollsBack) {
  test::TempDir dir;
  const std::string current = dir.file("tarvelin.exe");
  ASSERT_TRUE(writeFileAtomic(current, "build 67").ok());
  // An earlier update's leftover must not block the swap; the file replaced now takes its place.
  ASSERT_TRUE(writeFileAtomic(current + ".old", "a leftover").ok());
  ASSERT_TRUE(writeFileAtomic(dir.file("new"), "build 68").ok());
  ASSERT_TRUE(swapFiles(current, dir.file("new")).ok());
  EXPECT_EQ(*readFile(current), "build 68");
  EXPECT_EQ(*readFile(current + ".old"), "build 67");

  // A copy that fails puts the running file back.
  const Status failed = swapFiles(current, dir.file("missing"));
  EXPECT_FALSE(failed.ok());
  EXPECT_EQ(*readFile(current), "build 68");
  // After a success and a failure only these names may be in the folder, so a failed swap can't
  // leave a work file behind.
  EXPECT_EQ(test::strayFiles(dir.path(), {"tarvelin.exe", "tarvelin.exe.old", "new"}),
            std::vector<std::string>{});
}

}  // namespace
}  // namespace tv
