#pragma once
// The update check: the first mirror with a valid, correctly signed descriptor decides whether a
// newer build exists.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "update/progress.h"
#include "update/source.h"

namespace tv {

struct UpdateInfo {
  bool Available = false;
  std::string Version;
  std::int64_t Build = 0;
  std::string URL;
  std::string GzURL;
  std::string SHA256;  // 64 hexadecimal digits in any case
  std::int64_t Size = 0;
  std::optional<std::vector<std::string>> Notes;
  std::string Current;
  // The Debian package of the same build, for a program the system's package manager installed
  // (Linux descriptors only; empty and 0 when the descriptor offers none).
  std::string DebURL;
  std::string DebSHA256;  // 64 hexadecimal digits in any case
  std::int64_t DebSize = 0;
  // The descriptor's exact bytes and their signature as the mirror served them: whoever installs
  // the package as root checks them again itself. Never part of the check's answer.
  std::string Descriptor;
  std::string Signature;

  // The check's answer, keys in the order of the fields.
  OrderedJson toJson() const;
};

// The descriptor's data, or nullopt when it is not a valid descriptor: not a JSON object, a
// listed field of the wrong type, build missing or not positive, sha256 not 64 hexadecimal digits
// or size not positive, or a package named (debUrl) without a valid debSha256 and a positive
// debSize. Available and Current are left as they are.
std::optional<UpdateInfo> parseDescriptor(std::string_view text);

// Whether the descriptor offers the program a build newer than its own in the form it can install:
// the package when the running program is the system's package, else the plain executable.
bool offersUpdate(const UpdateInfo& info, bool packaged);

// Asks the mirrors in order; never fails (nothing valid: Available is false).
UpdateInfo checkUpdate(const UpdateSource& source);

// Unless a run is active, claims the progress record and runs pipeline(info) in a background task.
// False when a run was already active and nothing was started.
bool startUpdate(UpdateProgress& progress, const UpdateInfo& info,
                 std::function<void(UpdateInfo)> pipeline);

}  // namespace tv
