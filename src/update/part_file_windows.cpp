/*
 * Writes a download's work file through a Win32 file handle, kept in the object as an integer.
 * open hands the handle to a PartFile, and close or the destructor releases it. Both write loops
 * send pieces of at most 1 GiB and advance by the count Windows reports.
 */
#include <windows.h>

#include "base/format.h"
#include "base/win_text.h"
#include "update/part_file.h"

namespace tv {
namespace {

HANDLE h(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// Reads the thread's last error itself, so it must run right after the failing call.
Error fileError(std::string_view what, const std::string& path) {
  return Error(sprintf("%s %s: %s", what, path, windowsErrorText(GetLastError())));
}

}  // namespace

Result<std::unique_ptr<PartFile>> PartFile::open(const std::string& path, Mode mode) {
  HANDLE file = CreateFileW(widen(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                            nullptr, mode == Mode::Truncate ? CREATE_ALWAYS : OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return fileError("open", path);
  // OPEN_ALWAYS leaves the pointer at 0, where the first append would overwrite the start of an
  // existing file.
  if (mode == Mode::Append) {
    LARGE_INTEGER zero{};
    if (!SetFilePointerEx(file, zero, nullptr, FILE_END)) {
      // Built before CloseHandle, which could change the last error.
      Error e = fileError("seek", path);
      CloseHandle(file);
      return e;
    }
  }
  return std::unique_ptr<PartFile>(new PartFile(path, reinterpret_cast<std::intptr_t>(file)));
}

PartFile::~PartFile() {
  if (!closed_) CloseHandle(h(handle_));
}

Status PartFile::resize(std::int64_t size) {
  FILE_END_OF_FILE_INFO eof{};
  eof.EndOfFile.QuadPart = size;
  if (!SetFileInformationByHandle(h(handle_), FileEndOfFileInfo, &eof, sizeof eof)) {
    return fileError("truncate", path_);
  }
  return {};
}

// WriteFile with an offset in the OVERLAPPED record writes there, whatever the file pointer, so
// segments never share a position.
Status PartFile::writeAt(std::int64_t offset, std::string_view data) {
  while (!data.empty()) {
    OVERLAPPED at{};
    // The 64-bit offset goes in as two halves: 5 GiB (0x140000000) gives Offset 0x40000000 and
    // OffsetHigh 1.
    at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFF);
    at.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
    // WriteFile takes a 32-bit count; without the cap, a 4 GiB view would be cut to 0.
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1u << 30));
    DWORD done = 0;
    if (!WriteFile(h(handle_), data.data(), want, &done, &at) || done == 0) {
      return fileError("write", path_);
    }
    data.remove_prefix(done);
    offset += done;
  }
  return {};
}

Status PartFile::append(std::string_view data) {
  while (!data.empty()) {
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1u << 30));
    DWORD done = 0;
    if (!WriteFile(h(handle_), data.data(), want, &done, nullptr) || done == 0) {
      return fileError("write", path_);
    }
    data.remove_prefix(done);
  }
  return {};
}

Status PartFile::close() {
  closed_ = true;
  if (!CloseHandle(h(handle_))) return fileError("close", path_);
  return {};
}

}  // namespace tv
