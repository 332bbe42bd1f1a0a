#pragma once
// The update pipeline: download, decompress, verify, replace the running executable and start
// the new one.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "base/error.h"
#include "update/check.h"
#include "update/progress.h"
#include "update/source.h"

namespace tv {

// What the pipeline replaces and how the process hands over; the program's ends the process.
struct InstallPlan {
  std::string exe;      // the running executable; empty when it can't be determined
  std::string tempDir;  // empty: the private folder of updateTempDir()
  std::chrono::milliseconds linger{700};  // lets the page's progress poll see "done"
  // Called with the downloaded file once it has passed its checks, before it is installed.
  std::function<void(const std::string& verified)> afterVerify;
  std::function<void()> stopEngine;
  std::function<void()> prepareExit;
  std::function<void(const std::string& exe)> relaunchAndExit;
};

// Runs one update to its end; failures end up in the progress record's error.
void runUpdate(const UpdateSource& source, UpdateProgress& progress, const UpdateInfo& info,
               const InstallPlan& plan);

// Decompresses src (one gzip member or several in a row) into dst; more than maxBytes of output
// is an error.
Status gunzip(const std::string& src, const std::string& dst, std::int64_t maxBytes);

}  // namespace tv
