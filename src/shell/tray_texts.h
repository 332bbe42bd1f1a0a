#pragma once
// The notification shown when the window goes to the tray, chosen by the connection's state.
#include <string>

namespace tv {

struct TrayNotice {
  std::string title;
  std::string text;
  bool operator==(const TrayNotice&) const = default;
};

inline TrayNotice hiddenNotice(bool connected, const std::string& serverName) {
  const std::string reopen = " برای باز کردن، روی این آیکون دوبار کلیک کنید.";
  if (!connected) {
    return {"Tarvelin",
            "برنامه در پسزمینه (تری) اجرا میشود. برای باز کردن، روی این آیکون دوبار کلیک کنید."};
  }
  if (serverName.empty()) {
    return {"Tarvelin — متصل", "اتصال برقرار است و برنامه در پسزمینه اجرا میشود." + reopen};
  }
  return {"Tarvelin — متصل",
          "متصل به «" + serverName + "» — برنامه در پسزمینه اجرا میشود." + reopen};
}

}  // namespace tv
