#pragma once
// The portable parts of the desktop shell: window size, frame style, tray texts.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tv {

struct WindowSize {
  int width = 0;
  int height = 0;
};

// The outer size in physical pixels of a window given in 96-dpi units: dpi 0 means unknown (no
// scaling); a known work area caps each side at 96 % of it.
WindowSize scaleWindowSize(int w, int h, unsigned dpi, std::optional<WindowSize> workArea);

// The window style without caption, sizing border and maximise box.
inline constexpr long long framelessMask = 0xC50000;
constexpr long long framelessStyle(long long style) { return style & ~framelessMask; }

// UTF-8 to UTF-16; invalid sequences become U+FFFD.
std::u16string utf16(std::string_view s);
// Copies s into a fixed array of n units, cut after n - 1 units, always ending with a zero unit.
void copyUTF16(char16_t* dst, std::size_t n, std::u16string_view s);

// The tray balloon shown when the window is hidden.
struct BalloonText {
  std::string title;
  std::string text;
};
BalloonText hiddenBalloon(bool connected, const std::string& serverName);

// The native close question.
inline constexpr std::string_view closeQuestionTitle = "بستن Tarvelin";
inline constexpr std::string_view closeQuestionText =
    "میخواهید Tarvelin در پسزمینه فعال بماند؟\n\n«بله» = مینیمایز به تری و حفظ اتصال\n«خیر» = "
    "قطع اتصال و خروج کامل\n«لغو» = بازگشت به برنامه";

}  // namespace tv
