#pragma once
// The work file of a download: positional writes from several segments at once (no shared file
// position, so no lock), or appends from a single stream.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tv {

class PartFile {
 public:
  enum class Mode { Truncate, Append };  // Append creates a missing file
  static Result<std::unique_ptr<PartFile>> open(const std::string& path, Mode mode);
  ~PartFile();  // closes, ignoring errors, when close() wasn't called
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;

  Status resize(std::int64_t size);
  // Safe from several threads at once.
  Status writeAt(std::int64_t offset, std::string_view data);
  Status append(std::string_view data);
  Status close();

 private:
  PartFile(std::string path, std::intptr_t handle) : path_(std::move(path)), handle_(handle) {}
  std::string path_;
  std::intptr_t handle_;
  bool closed_ = false;
};

}  // namespace tv
