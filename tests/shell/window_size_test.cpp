/*
 * Checks the work-area cap without scaling, and the tray notice with and without a connection,
 * comparing whole WindowSize and BalloonText values from two tables.
 */
#include <gtest/gtest.h>

#include "shell/desktop.h"

namespace tv {
namespace {

TEST(WindowSize, CappedAtWorkArea) {
  struct Case {
    WindowSize want;
    int workW, workH;
    WindowSize got;
  } cases[] = {
      {{400, 700}, 1920, 1040, {400, 700}},
      {{600, 1050}, 1920, 1040, {600, 998}},  // 96 % of 1040, truncated
      {{400, 700}, 1024, 600, {400, 576}},
      {{400, 700}, 300, 500, {288, 480}},
      {{400, 700}, 0, 0, {400, 700}},  // work area unknown
      {{400, 700}, 1, 1, {400, 700}},  // a cap below one pixel is no cap
  };
  for (const auto& c : cases) {
    // A dpi of 0 turns scaling off, so only the cap acts: a 300 x 500 work area gives 288 x 480,
    // both below the wanted 400 x 700. A side of 1 gives 0.96, truncated to 0, and such a cap is
    // ignored.
    EXPECT_EQ(scaleWindowSize(c.want.width, c.want.height, 0, WindowSize{c.workW, c.workH}), c.got)
        << c.workW << "x" << c.workH;
  }
}

TEST(TrayNotice, ByConnectionState) {
  const std::string reopen = " برای باز کردن، روی این آیکون دوبار کلیک کنید.";
  struct Case {
    bool connected;
    std::string name;
    BalloonText want;
  } cases[] = {
      {true,
       "آلمان ۱",
       {"Tarvelin — متصل", "متصل به «آلمان ۱» — برنامه در پسزمینه اجرا میشود." + reopen}},
      {true, "", {"Tarvelin — متصل", "اتصال برقرار است و برنامه در پسزمینه اجرا میشود." + reopen}},
      {false, "آلمان ۱", {"Tarvelin", "برنامه در پسزمینه (تری) اجرا میشود." + reopen}},
      {false, "", {"Tarvelin", "برنامه در پسزمینه (تری) اجرا میشود." + reopen}},
  };
  for (const auto& c : cases) EXPECT_EQ(hiddenBalloon(c.connected, c.name), c.want) << c.name;
}

}  // namespace
}  // namespace tv
