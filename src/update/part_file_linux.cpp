/*
 * Writes a download's work file through a POSIX descriptor. open hands the descriptor to a
 * PartFile, which gives it back in close or, failing that, in the destructor. Both write loops go
 * on after short or interrupted writes, so success means the system took all the bytes.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/format.h"
#include "update/part_file.h"

namespace tv {
namespace {

Error fileError(std::string_view what, const std::string& path, int err) {
  return Error(sprintf("%s %s: %s", what, path, std::strerror(err)));
}

}  // namespace

Result<std::unique_ptr<PartFile>> PartFile::open(const std::string& path, Mode mode) {
  // On Linux, pwrite on an O_APPEND descriptor ignores its offset, so writeAt needs
  // Mode::Truncate.
  const int flags = O_RDWR | O_CREAT | O_CLOEXEC | (mode == Mode::Truncate ? O_TRUNC : O_APPEND);
  const int fd = ::open(path.c_str(), flags, 0600);
  if (fd < 0) return fileError("open", path, errno);
  return std::unique_ptr<PartFile>(new PartFile(path, fd));
}

PartFile::~PartFile() {
  if (!closed_) ::close(static_cast<int>(handle_));
}

Status PartFile::resize(std::int64_t size) {
  if (ftruncate(static_cast<int>(handle_), size) != 0) return fileError("truncate", path_, errno);
  return {};
}

Status PartFile::writeAt(std::int64_t offset, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = pwrite(static_cast<int>(handle_), data.data(), data.size(), offset);
    if (n < 0 && errno == EINTR) continue;
    // A result of 0 sets no errno, so EIO is reported instead of looping forever.
    if (n <= 0) return fileError("write", path_, n < 0 ? errno : EIO);
    data.remove_prefix(static_cast<std::size_t>(n));
    offset += n;
  }
  return {};
}

Status PartFile::append(std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(static_cast<int>(handle_), data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fileError("write", path_, n < 0 ? errno : EIO);
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Status PartFile::close() {
  // Set first, so the destructor won't close the number again after a failed close; it may belong
  // to another file by then.
  closed_ = true;
  if (::close(static_cast<int>(handle_)) != 0) return fileError("close", path_, errno);
  return {};
}

}  // namespace tv
