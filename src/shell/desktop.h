#pragma once
// The portable parts of the desktop shell: window size, frame style, tray texts. The size and the
// texts are defined here, so that the Linux shell module, which links none of the program, has
// them too.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tv {

struct WindowSize {
  int width = 0;
  int height = 0;
  bool operator==(const WindowSize&) const = default;
};

// The outer size in physical pixels of a window given in 96-dpi units: dpi 0 means unknown (no
// scaling, also where the toolkit scales by itself); a known work area caps each side at 96 % of
// it.
inline WindowSize scaleWindowSize(int w, int h, unsigned dpi, std::optional<WindowSize> workArea) {
  const double s = dpi != 0 ? dpi / 96.0 : 1.0;
  WindowSize out{static_cast<int>(w * s + 0.5), static_cast<int>(h * s + 0.5)};
  if (workArea) {
    const int capW = static_cast<int>(workArea->width * 0.96);
    const int capH = static_cast<int>(workArea->height * 0.96);
    if (capW >= 1 && capW < out.width) out.width = capW;
    if (capH >= 1 && capH < out.height) out.height = capH;
  }
  return out;
}

// The window style without caption, sizing border and maximise box.
inline constexpr long long framelessMask = 0xC50000;
constexpr long long framelessStyle(long long style) { return style & ~framelessMask; }

// UTF-8 to UTF-16; invalid sequences become U+FFFD.
std::u16string utf16(std::string_view s);
// Copies s into a fixed array of n units, cut after n - 1 units, always ending with a zero unit.
void copyUTF16(char16_t* dst, std::size_t n, std::u16string_view s);

// The tray balloon (a notification on Linux) shown when the window is hidden.
struct BalloonText {
  std::string title;
  std::string text;
  bool operator==(const BalloonText&) const = default;
};
inline BalloonText hiddenBalloon(bool connected, const std::string& serverName) {
  const std::string openHint = " برای باز کردن، روی این آیکون دوبار کلیک کنید.";
  if (!connected) {
    return {"Tarvelin",
            "برنامه در پسزمینه (تری) اجرا میشود. برای باز کردن، روی این آیکون دوبار کلیک کنید."};
  }
  if (serverName.empty()) {
    return {"Tarvelin — متصل", "اتصال برقرار است و برنامه در پسزمینه اجرا میشود." + openHint};
  }
  return {"Tarvelin — متصل",
          "متصل به «" + serverName + "» — برنامه در پسزمینه اجرا میشود." + openHint};
}

// The native close question.
inline constexpr std::string_view closeQuestionTitle = "بستن Tarvelin";
inline constexpr std::string_view closeQuestionText =
    "میخواهید Tarvelin در پسزمینه فعال بماند؟\n\n«بله» = مینیمایز به تری و حفظ اتصال\n«خیر» = "
    "قطع اتصال و خروج کامل\n«لغو» = بازگشت به برنامه";

}  // namespace tv
