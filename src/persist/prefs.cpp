/*
 * Keeps the preferences in memory and mirrors them to a JSON file. A setter changes its member
 * under prefsMu, releases the lock and calls savePrefs, which takes saveMu_ first and then
 * prefsMu. Neither file access nor the launch-at-boot callback runs under prefsMu, so getters
 * don't wait for them.
 */
#include "persist/prefs.h"

#include "base/fs.h"
#include "base/json.h"

namespace tv {

Prefs::Prefs(std::string prefsPath, std::function<void(bool)> applyLaunchOnBoot)
    : prefsPath_(std::move(prefsPath)), applyLaunchOnBoot_(std::move(applyLaunchOnBoot)) {}

void Prefs::loadPrefs() {
  auto text = readFile(prefsPath_);
  if (!text) return;
  auto doc = parseJson(*text);
  if (!doc || !doc->is_object()) return;
  // A member of the wrong type makes the whole file count as absent; null counts as absent.
  auto optBool = [&](const char* key, bool& present, bool& value) {
    present = false;
    auto it = doc->find(key);
    if (it == doc->end() || it->is_null()) return true;
    if (!it->is_boolean()) return false;
    present = true;
    value = it->get<bool>();
    return true;
  };
  // The has flags need no initial value: optBool sets its flag before anything else, and a check
  // skipped by the short circuit leads straight to the return.
  bool hasBypass, hasAuto, hasBoot, bypass = false, autoConnect = false, boot = false;
  if (!optBool("bypass", hasBypass, bypass) || !optBool("autoConnect", hasAuto, autoConnect) ||
      !optBool("launchOnBoot", hasBoot, boot)) {
    return;
  }
  std::string last;
  if (auto it = doc->find("lastServer"); it != doc->end() && !it->is_null()) {
    if (!it->is_string()) return;
    last = it->get<std::string>();
  }
  bool launch;
  {
    // Nothing is assigned until the whole file has been checked, so a bad member leaves the
    // earlier values intact. An absent boolean keeps its current value, whereas an absent
    // lastServer becomes empty.
    std::lock_guard lock(prefsMu);
    if (hasBypass) bypass_ = bypass;
    if (hasAuto) autoConnect_ = autoConnect;
    if (hasBoot) launchOnBoot_ = boot;
    lastServer_ = last;
    launch = launchOnBoot_;
  }
  // Written again at every start so the entry always names the executable's current path.
  if (launch && applyLaunchOnBoot_) applyLaunchOnBoot_(true);
}

void Prefs::savePrefs() {
  // Held across both snapshot and write; otherwise a slower save could put an older snapshot over
  // a newer one.
  std::lock_guard saving(saveMu_);
  OrderedJson doc;
  {
    std::lock_guard lock(prefsMu);
    doc["bypass"] = bypass_;
    doc["autoConnect"] = autoConnect_;
    doc["launchOnBoot"] = launchOnBoot_;
    doc["lastServer"] = lastServer_;
  }
  makeDirs(parentDir(prefsPath_));
  (void)writeFileAtomic(prefsPath_, doc.dump(-1, ' ', false, OrderedJson::error_handler_t::replace));
}

bool Prefs::getBypass() const {
  std::lock_guard lock(prefsMu);
  return bypass_;
}
bool Prefs::getAutoConnect() const {
  std::lock_guard lock(prefsMu);
  return autoConnect_;
}
bool Prefs::getLaunchOnBoot() const {
  std::lock_guard lock(prefsMu);
  return launchOnBoot_;
}
std::string Prefs::getLastServer() const {
  std::lock_guard lock(prefsMu);
  return lastServer_;
}

void Prefs::setBypass(bool on) {
  {
    std::lock_guard lock(prefsMu);
    bypass_ = on;
  }
  savePrefs();
}

void Prefs::setAutoConnect(bool on) {
  {
    std::lock_guard lock(prefsMu);
    autoConnect_ = on;
  }
  savePrefs();
}

void Prefs::setLaunchOnBoot(bool on) {
  {
    std::lock_guard lock(prefsMu);
    launchOnBoot_ = on;
  }
  // Called after prefsMu is released, since the mutex is not recursive and a callback that used a
  // getter would deadlock.
  if (applyLaunchOnBoot_) applyLaunchOnBoot_(on);
  savePrefs();
}

void Prefs::setLastServer(const std::string& id) {
  {
    std::lock_guard lock(prefsMu);
    // Choosing the same server again causes no write.
    if (lastServer_ == id) return;
    lastServer_ = id;
  }
  savePrefs();
}

}  // namespace tv
