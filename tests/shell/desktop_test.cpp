/*
 * Feeds the desktop helpers fixed inputs and compares exact results: window size, window style
 * bits, UTF-16 conversion and copying, and the tray notice. Most cases sit in tables walked by a
 * loop. The text helpers meet in the balloon test: hiddenBalloon makes UTF-8 text, utf16 converts
 * it and copyUTF16 cuts it to a fixed array, so the limits at the end of that path count UTF-16
 * units.
 */
#include "shell/desktop.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tv {
namespace {

TEST(ScaleWindowSize, DpiAndWorkArea) {
  struct Case {
    const char* what;
    unsigned dpi;
    std::optional<WindowSize> work;
    WindowSize want;
  };
  const Case cases[] = {
      {"96 dpi, roomy screen", 96, WindowSize{1920, 1040}, {400, 700}},
      {"dpi unknown (0 or no GetDpiForSystem): no scaling", 0, WindowSize{1920, 1040}, {400, 700}},
      {"150 %, roomy screen", 144, WindowSize{2560, 1400}, {600, 1050}},
      {"150 %, work area 1040 high: 96 % of it", 144, WindowSize{2560, 1040}, {600, 998}},
      {"work area unknown keeps the scaled size", 144, std::nullopt, {600, 1050}},
      {"narrow work area caps the width too", 96, WindowSize{300, 1040}, {288, 700}},
      {"a cap under 1 is ignored", 96, WindowSize{1, 1}, {400, 700}},
      {"125 %", 120, WindowSize{4000, 4000}, {500, 875}},
      {"112.5 % rounds half up", 108, WindowSize{4000, 4000}, {450, 788}},
      {"100 dpi rounds to the nearest", 100, WindowSize{4000, 4000}, {417, 729}},
      {"175 %", 168, WindowSize{4000, 4000}, {700, 1225}},
  };
  for (const Case& c : cases) {
    // The base size of 400 x 700 is meant for 96 dpi, and the work area caps the size after
    // scaling. At 108 dpi the height is 700 * 108 / 96 = 787.5, so 788. At 144 dpi it is 1050,
    // which a work area 1040 high cuts to 998, since 96 % of it is 998.4.
    const WindowSize got = scaleWindowSize(400, 700, c.dpi, c.work);
    EXPECT_EQ(got.width, c.want.width) << c.what;
    EXPECT_EQ(got.height, c.want.height) << c.what;
  }
}

TEST(FramelessStyle, ClearsCaptionBorderAndMaximiseOnly) {
  constexpr long long overlapped = 0x00CF0000;  // WS_OVERLAPPEDWINDOW
  constexpr long long visible = 0x10000000;
  // What stays: the system menu (0x80000) and the minimise box (0x20000), and whatever else was
  // set.
  EXPECT_EQ(framelessStyle(overlapped | visible), 0x000A0000 | visible);
  // These are exactly the bits that must go: 0xCF0000 without 0xC50000 leaves the 0x0A0000
  // expected above.
  EXPECT_EQ(framelessStyle(0xC50000), 0);
  EXPECT_EQ(framelessStyle(0), 0);
}

TEST(CopyUTF16, CutsAtTheArrayLessOneAndEndsWithZero) {
  char16_t buf[8];
  struct Case {
    std::u16string in;
    std::u16string want;
  };
  const Case cases[] = {
      {u"", u""},
      {u"abc", u"abc"},
      {u"1234567", u"1234567"},   // fills exactly n - 1 units
      {u"12345678", u"1234567"},  // one over: cut
      {u"123456789abc", u"1234567"},
  };
  for (const Case& c : cases) {
    // Fill with a non-zero unit, so that a terminator found afterwards was written by copyUTF16
    // and not left over in the array.
    std::fill(std::begin(buf), std::end(buf), u'#');
    copyUTF16(buf, 8, c.in);
    EXPECT_EQ(std::u16string(buf), c.want);
    EXPECT_EQ(buf[c.want.size()], 0);
  }
}

TEST(CopyUTF16, BalloonFieldsCutAt255And63Units) {
  char16_t info[256], title[64];
  const std::u16string longText = utf16(std::string(300, 'x'));
  copyUTF16(info, 256, longText);
  copyUTF16(title, 64, longText);
  EXPECT_EQ(std::u16string(info).size(), 255u);
  EXPECT_EQ(std::u16string(title).size(), 63u);
  // A Persian server name counts in UTF-16 units, not bytes.
  std::string name;
  for (int i = 0; i < 100; ++i) name += "ب";                            // 200 bytes, 100 units
  EXPECT_EQ(utf16(hiddenBalloon(true, name).text).size(), 100u + 88u);  // the frame is 88 units
  for (int i = 0; i < 100; ++i) name += "ب";
  // The name now has 200 letters, so with the frame the text is 288 units, more than the 255 that
  // fit beside the terminator.
  const BalloonText b = hiddenBalloon(true, name);
  const std::u16string text = utf16(b.text);
  ASSERT_GT(text.size(), 255u);
  copyUTF16(info, 256, text);
  EXPECT_EQ(std::u16string(info), text.substr(0, 255));
}

TEST(Utf16, ConvertsPersianAndAstralAndReplacesBrokenBytes) {
  EXPECT_EQ(utf16("Tarvelin"), u"Tarvelin");
  EXPECT_EQ(utf16("خروج"), u"خروج");
  EXPECT_EQ(utf16("\xF0\x9F\x87\xAE"), u"\U0001F1EE");  // a surrogate pair
  EXPECT_EQ(utf16("a\xFFz"), u"a\uFFFDz");
  // Two bytes of a three-byte sequence: one replacement for each bad byte, not one for the whole
  // sequence.
  EXPECT_EQ(utf16("\xE2\x82"), u"\uFFFD\uFFFD");  // cut short
  EXPECT_EQ(utf16("\xC0\xAF"), u"\uFFFD\uFFFD");  // overlong
}

TEST(HiddenBalloon, TheThreeSituations) {
  const std::string hint = " برای باز کردن، روی این آیکون دوبار کلیک کنید.";
  struct Case {
    bool connected;
    std::string name;
    std::string title;
    std::string text;
  };
  const Case cases[] = {
      {true, "آلمان ۱", "Tarvelin — متصل",
       "متصل به «آلمان ۱» — برنامه در پسزمینه اجرا میشود." + hint},
      {true, "", "Tarvelin — متصل", "اتصال برقرار است و برنامه در پسزمینه اجرا میشود." + hint},
      {false, "آلمان ۱", "Tarvelin",
       "برنامه در پسزمینه (تری) اجرا میشود. برای باز کردن، روی این آیکون دوبار کلیک کنید."},
  };
  for (const Case& c : cases) {
    const BalloonText b = hiddenBalloon(c.connected, c.name);
    EXPECT_EQ(b.title, c.title);
    EXPECT_EQ(b.text, c.text);
  }
}

}  // namespace
}  // namespace tv
