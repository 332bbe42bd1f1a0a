#pragma once
// The mirrored download of an update file: six byte ranges in parallel into a pre-sized work
// file where a mirror offers ranges, else one resumable stream; a watchdog fails a download that
// stalls so that the next mirror is tried.
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "update/progress.h"
#include "update/source.h"

namespace tv {

// What the signed descriptor tells about a file before any mirror is asked: its exact size (the
// executable), or only a bound (its compressed form, whose size the descriptor does not give).
// A mirror's own claim decides nothing beyond that: a claim of another size fails the mirror.
struct ExpectedSize {
  std::int64_t bytes = 0;  // 0: unknown, only UpdateSource::maxFileBytes bounds it
  bool exact = false;
  static ExpectedSize exactly(std::int64_t n) { return {n, true}; }
  static ExpectedSize atMost(std::int64_t n) { return {n, false}; }
};

// Looks at the file a mirror delivered; an error refuses it and the next mirror is tried.
using DeliveryCheck = std::function<Status(const std::string& dest)>;

// Success, or the last mirror's error; refused tells that the last mirror's file arrived whole
// but the check turned it down, so the error is the check's own.
struct DownloadResult {
  Status status;
  bool refused = false;
  explicit operator bool() const { return status.ok(); }
};

// Fetches the file named by fileURL from the mirrors in turn into dest (through dest + ".part"),
// until one delivers a file that check (when given) accepts; a refused file is deleted.
// Only the path of fileURL is used; its host is never contacted.
DownloadResult downloadUpdate(const UpdateSource& source, UpdateProgress& progress,
                              const std::string& fileURL, const std::string& dest,
                              ExpectedSize size, const DeliveryCheck& check = {});

// The part of fileURL that is appended to each mirror: its path, escaped for a URL, always
// starting with "/" (query and fragment dropped).
std::string urlPath(const std::string& fileURL);

struct RangeProbe {
  std::int64_t size = 0;
  bool ranges = false;
};
// Asks for the first byte: the file's size and whether the mirror answers ranges (a 206 counts
// only with the range asked for, "bytes 0-0/<size>").
RangeProbe rangeProbe(const UpdateSource& source, const std::string& address);

// One mirror: n ranges into the pre-sized work file, or the single stream when the mirror has no
// ranges. Each range must come back as asked for and whole.
Status segmentedDownload(const UpdateSource& source, UpdateProgress& progress,
                         const std::string& address, const std::string& dest, ExpectedSize size,
                         int n);

// The single stream, resuming a work file left by an earlier attempt when the mirror answers
// 206 with exactly the rest of the file; 416 takes a work file of the expected size as complete;
// any status but 200, 206 and 416 fails the mirror, and so does a body shorter than the file.
Status downloadProgress(const UpdateSource& source, UpdateProgress& progress,
                        const std::string& address, const std::string& dest, ExpectedSize size);

// The first and last byte of each of n segments of a file of size bytes.
std::vector<std::pair<std::int64_t, std::int64_t>> segmentBounds(std::int64_t size, int n);

}  // namespace tv
