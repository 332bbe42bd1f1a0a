/*
 * Checks that error kinds have distinct texts and that an error built from a kind carries its
 * kind, its arguments as text and, where the text wraps it, the inner error.
 */
#include "base/user_errors.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace tv {
namespace {

TEST(UserErrors, EveryKindHasATextOfItsOwn) {
  std::set<std::string_view> seen;
  // The upper bound is Last_, so a kind numbered beyond it would not be looked at.
  for (int k = 1; k <= static_cast<int>(ErrorKind::Last_); ++k) {
    const std::string_view text = userText(static_cast<ErrorKind>(k));
    EXPECT_NE(text, userText(ErrorKind::None)) << k;
    // insert reports false for a text already in the set, which catches two kinds that share one.
    EXPECT_TRUE(seen.insert(text).second) << k << ": " << text;
  }
}

TEST(UserErrors, CarryKindDetailsAndWhatTheyWrap) {
  const Error size = userError(ErrorKind::MirrorWrongSize, 10, std::int64_t{12});
  EXPECT_EQ(size.message(),
            "اندازهٔ فایل روی میرر (10 بایت) با اندازهٔ امضاشده (12 بایت) برابر نیست");
  EXPECT_EQ(size.kind(), ErrorKind::MirrorWrongSize);
  EXPECT_EQ(size.details(), (std::vector<std::string>{"10", "12"}));

  // %w keeps the detail inside; %v only prints it.
  const Error refused = userError(ErrorKind::NotHttpsOnServer, "http://h/auth");
  const Error wrapped = userError(ErrorKind::CiscoSignInFailed, refused);
  EXPECT_EQ(wrapped.message(),
            "احراز هویت ناموفق: نشانی \"http://h/auth\" به همین سرور با https نیست و اطلاعات ورود "
            "به آن فرستاده نمی‌شود");
  // kind() names the outermost error, while is() also searches the errors wrapped inside, so both
  // kinds match here.
  EXPECT_TRUE(wrapped.is(ErrorKind::CiscoSignInFailed));
  EXPECT_TRUE(wrapped.is(ErrorKind::NotHttpsOnServer));
  EXPECT_FALSE(wrapped.is(ErrorKind::TooManyRedirects));
  const Error printed = userError(ErrorKind::CoreStartFailed, refused);
  // This kind's text prints its argument without wrapping it, so the inner kind can no longer be
  // found.
  EXPECT_FALSE(printed.is(ErrorKind::NotHttpsOnServer));

  EXPECT_EQ(Error("plain").kind(), ErrorKind::None);
  // A plain error around one of a kind still tells it.
  EXPECT_TRUE(Error("outer", std::make_shared<const Error>(refused)).is(ErrorKind::NotHttpsOnServer));
}

}  // namespace
}  // namespace tv
