#pragma once
// The mirrored download of an update file: six byte ranges in parallel into a pre-sized work
// file where a mirror offers ranges, else one resumable stream; a watchdog fails a download that
// stalls so that the next mirror is tried.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "update/progress.h"
#include "update/source.h"

namespace tv {

// Fetches the file named by fileURL from the mirrors in turn into dest (through dest + ".part").
// Only the path of fileURL is used; its host is never contacted.
Status downloadUpdate(const UpdateSource& source, UpdateProgress& progress,
                      const std::string& fileURL, const std::string& dest);

// The part of fileURL that is appended to each mirror: its path, escaped for a URL, always
// starting with "/" (query and fragment dropped).
std::string urlPath(const std::string& fileURL);

struct RangeProbe {
  std::int64_t size = 0;
  bool ranges = false;
};
// Asks for the first byte: the file's size and whether the mirror answers ranges.
RangeProbe rangeProbe(const UpdateSource& source, const std::string& address);

// One mirror: n ranges into the pre-sized work file, or the single stream when the mirror has no
// ranges.
Status segmentedDownload(const UpdateSource& source, UpdateProgress& progress,
                         const std::string& address, const std::string& dest, int n);

// The single stream, resuming a work file left by an earlier attempt when the mirror answers
// 206; 416 takes the work file as complete; any status but 200, 206 and 416 fails the mirror.
Status downloadProgress(const UpdateSource& source, UpdateProgress& progress,
                        const std::string& address, const std::string& dest);

// The first and last byte of each of n segments of a file of size bytes.
std::vector<std::pair<std::int64_t, std::int64_t>> segmentBounds(std::int64_t size, int n);

}  // namespace tv
