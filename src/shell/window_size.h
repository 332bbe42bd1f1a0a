#pragma once
// The main window's size: the wanted size, capped at 96 % of the screen's work area.

namespace tv {

struct WindowSize {
  int width;
  int height;
  bool operator==(const WindowSize&) const = default;
};

// A work-area side of 0 (unknown) leaves that side as wanted.
inline WindowSize capToWorkArea(WindowSize want, int workWidth, int workHeight) {
  const int capW = static_cast<int>(workWidth * 0.96);
  const int capH = static_cast<int>(workHeight * 0.96);
  if (capW >= 1 && capW < want.width) want.width = capW;
  if (capH >= 1 && capH < want.height) want.height = capH;
  return want;
}

}  // namespace tv
