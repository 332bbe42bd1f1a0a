#pragma once
// The one progress record of a self-update, written by the pipeline and its download workers and
// polled by the page.
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "base/json.h"

namespace tv {

struct UpdateProgressData {
  bool active = false;
  int percent = 0;
  bool done = false;
  std::string error;  // the failure text of the last run
  std::string phase;  // "download", "verify", "install", "restart"; empty before the first run
  std::int64_t got = 0;
  std::int64_t total = 0;
  std::int64_t speed = 0;  // bytes per second since the current download began
};

class UpdateProgress {
 public:
  // The record as the progress endpoint answers it.
  Json updateState() const;
  UpdateProgressData snapshot() const;
  void setPhase(std::string phase);
  // Ends a run with the failure text; the other fields keep their values.
  void setUpdErr(std::string message);
  // Claims the record for a new run: false while a run is active, else the record is reset.
  bool begin();
  // Applies a few assignments under the lock; never do I/O in fn.
  void update(const std::function<void(UpdateProgressData&)>& fn);

 private:
  mutable std::mutex updMu;
  UpdateProgressData d_;
};

// The record of this process.
UpdateProgress& updateProgress();

}  // namespace tv
