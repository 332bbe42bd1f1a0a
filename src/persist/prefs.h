#pragma once
// The user's four preferences, kept in memory behind prefsMu and mirrored whole into prefs.json
// at every change.
#include <functional>
#include <mutex>
#include <string>

namespace tv {

class Prefs {
 public:
  // applyLaunchOnBoot writes or removes the launch-at-boot entry of the platform.
  Prefs(std::string prefsPath, std::function<void(bool)> applyLaunchOnBoot);

  void loadPrefs();
  void savePrefs();

  bool getBypass() const;
  bool getAutoConnect() const;
  bool getLaunchOnBoot() const;
  std::string getLastServer() const;

  void setBypass(bool on);
  void setAutoConnect(bool on);
  void setLaunchOnBoot(bool on);
  void setLastServer(const std::string& id);

  const std::string& path() const { return prefsPath_; }

 private:
  std::string prefsPath_;
  std::function<void(bool)> applyLaunchOnBoot_;
  mutable std::mutex prefsMu;
  bool bypass_ = true;
  bool autoConnect_ = false;
  bool launchOnBoot_ = false;
  std::string lastServer_;
  std::mutex saveMu_;  // saves are carried out one at a time
};

// Writes or removes the platform's launch-at-boot entry for the running executable.
void applyLaunchOnBoot(bool on);

}  // namespace tv
