/*
 * Checks that holding a file first puts the wanted bytes in it and then blocks writing, replacing
 * and deleting until the returned handle is closed. The attempts use Win32 calls directly as well
 * as the project's own atomic write. A second test reverses the order, with a writer open before
 * the hold is tried.
 */
#include "base/held_file_windows.h"

#include <gtest/gtest.h>

#include "base/fs.h"
#include "base/win_text.h"
#include "support/test_util.h"

namespace tv {
namespace {

// While held, the file is what was asked for and nobody can change, rename or delete it.
TEST(HeldFile, HoldsExactlyTheBytesAgainstChange) {
  test::TempDir dir;
  const std::string path = dir.file("wintun.dll");
  const std::string other = dir.file("other.dll");
  ASSERT_TRUE(writeFileAtomic(path, "planted, same size", 0644));
  ASSERT_TRUE(writeFileAtomic(other, "x", 0644));
  const std::string bytes = "the driver itself";
  auto held = holdFileWith(path, bytes, 0644);
  ASSERT_TRUE(held) << held.error().message();
  EXPECT_EQ(test::slurp(path), bytes);

  const std::wstring wide = widen(path);
  // This open shares everything, so its own share mode cannot be the reason for a refusal; that
  // has to come from the held handle.
  const HANDLE writer = CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
  // EXPECT does not stop the test, so a handle that did open has to be closed here.
  if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
  EXPECT_FALSE(MoveFileExW(widen(other).c_str(), wide.c_str(), MOVEFILE_REPLACE_EXISTING));
  EXPECT_FALSE(DeleteFileW(wide.c_str()));
  EXPECT_FALSE(writeFileAtomic(path, "swapped").ok());
  EXPECT_EQ(test::slurp(path), bytes);

  // The caller owns the handle, and closing it ends the hold.
  CloseHandle(*held);
  EXPECT_TRUE(writeFileAtomic(path, "free again").ok());
}

// A writer that was there first keeps the file from being held at all.
TEST(HeldFile, FailsWhileSomeoneHoldsTheFileForWriting) {
  test::TempDir dir;
  const std::string path = dir.file("sing-box.exe");
  ASSERT_TRUE(writeFileAtomic(path, "bytes", 0755));
  const HANDLE writer = CreateFileW(widen(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  // The file already has the wanted bytes, so it is the open writer that makes this fail; the same
  // call succeeds once the writer is closed.
  EXPECT_FALSE(holdFileWith(path, "bytes", 0755).ok());
  CloseHandle(writer);
  auto held = holdFileWith(path, "bytes", 0755);
  ASSERT_TRUE(held);
  CloseHandle(*held);
}

}  // namespace
}  // namespace tv
