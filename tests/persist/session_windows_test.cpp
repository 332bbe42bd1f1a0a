// DPAPI under the saved sign-in: blobs of another kind or another program are refused.
#include <windows.h>
#include <dpapi.h>
#include <gtest/gtest.h>

#include <cstring>

#include "persist/session_fixture.h"

namespace tv {
namespace {

// Protected the way another program would, with entropy of its own.
std::string foreignBlob(std::string_view plain, const char* entropy) {
  DATA_BLOB in{static_cast<DWORD>(plain.size()),
               reinterpret_cast<BYTE*>(const_cast<char*>(plain.data()))};
  DATA_BLOB extra{static_cast<DWORD>(std::strlen(entropy)),
                  reinterpret_cast<BYTE*>(const_cast<char*>(entropy))};
  DATA_BLOB out{};
  if (!CryptProtectData(&in, nullptr, &extra, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
    ADD_FAILURE() << "CryptProtectData failed: " << GetLastError();
    return {};
  }
  std::string blob(reinterpret_cast<const char*>(out.pbData), out.cbData);
  LocalFree(out.pbData);
  return blob;
}

TEST_F(SessionTest, BlobOfAnotherProgramIsRefused) {
  const std::string payload = R"({"u":"ali","p":"secret"})";
  const std::string blob = foreignBlob(payload, "another program's entropy");
  ASSERT_FALSE(blob.empty());
  EXPECT_FALSE(unprotect(blob).ok());
  writeSession(blob);
  EXPECT_FALSE(loadSession().found);
}

// session.dat is DPAPI's output as it is: our own CryptUnprotectData call opens it.
TEST_F(SessionTest, FileIsPlainDpapiOutput) {
  saveSession("ali", "secret");
  const std::string sealed = readSession();
  ASSERT_FALSE(sealed.empty());
  DATA_BLOB in{static_cast<DWORD>(sealed.size()),
               reinterpret_cast<BYTE*>(const_cast<char*>(sealed.data()))};
  DATA_BLOB out{};
  ASSERT_TRUE(CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, 0, &out));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.pbData), out.cbData),
            R"({"u":"ali","p":"secret"})");
  LocalFree(out.pbData);
}

// A damaged file never gives other credentials: a changed byte either makes DPAPI refuse the
// blob or falls on a part of it that does not carry the data.
TEST_F(SessionTest, ChangedBytesNeverGiveOtherCredentials) {
  saveSession("ali", "secret");
  const std::string good = readSession();
  std::size_t refused = 0;
  for (std::size_t i = 0; i < good.size(); ++i) {
    std::string bytes = good;
    bytes[i] ^= 0x01;
    auto plain = unprotect(bytes);
    if (!plain.ok()) {
      ++refused;
      continue;
    }
    EXPECT_EQ(*plain, R"({"u":"ali","p":"secret"})") << "byte " << i;
  }
  EXPECT_GT(refused, good.size() / 2) << refused << " of " << good.size();
}

}  // namespace
}  // namespace tv
