/*
 * Keeps the progress record of a self-update behind one mutex. Readers work on a copy taken under
 * the lock, so the JSON never mixes two states.
 */
#include "update/progress.h"

namespace tv {

Json UpdateProgress::updateState() const {
  const UpdateProgressData d = snapshot();
  return {{"active", d.active}, {"percent", d.percent}, {"done", d.done}, {"error", d.error},
          {"phase", d.phase},   {"got", d.got},         {"total", d.total}, {"speed", d.speed}};
}

UpdateProgressData UpdateProgress::snapshot() const {
  std::lock_guard lock(updMu);
  return d_;
}

void UpdateProgress::setPhase(std::string phase) {
  std::lock_guard lock(updMu);
  d_.phase = std::move(phase);
}

void UpdateProgress::setUpdErr(std::string message) {
  std::lock_guard lock(updMu);
  d_.error = std::move(message);
  d_.active = false;
}

bool UpdateProgress::begin() {
  std::lock_guard lock(updMu);
  if (d_.active) return false;
  // Clears the last run's error and done flag; check and claim share one lock, so two callers
  // can't both start.
  d_ = UpdateProgressData{};
  d_.active = true;
  d_.phase = "download";
  return true;
}

// fn must not call other methods of this object: the mutex isn't recursive.
void UpdateProgress::update(const std::function<void(UpdateProgressData&)>& fn) {
  std::lock_guard lock(updMu);
  fn(d_);
}

UpdateProgress& updateProgress() {
  // Never destroyed: the update task may still write while the process ends.
  static auto* p = new UpdateProgress();
  return *p;
}

}  // namespace tv
