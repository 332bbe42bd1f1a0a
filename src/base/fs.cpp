/*
 * Reads, appends to, queries and removes files through the standard library, the same way on each
 * platform. Names come in as UTF-8, pass through fsPath before reaching the system, and go back
 * through utf8Of when a path is returned. Reading and appending report failure as an Error with
 * the path in it, while the queries use an error_code and answer nullopt or false.
 */
#include "base/fs.h"

#include <filesystem>
#include <fstream>

#include "base/format.h"

namespace tv {
namespace sfs = std::filesystem;
namespace {

// Paths are UTF-8 everywhere in the program; a path built from a plain string would be read in
// the system's ANSI code page on Windows, and a Persian user name would break every file name.
sfs::path fsPath(std::string_view utf8) {
  return sfs::path(std::u8string_view(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

std::string utf8Of(const sfs::path& p) {
  const std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

}  // namespace

Result<std::string> readFile(const std::string& path) {
  std::ifstream in(fsPath(path), std::ios::binary);
  if (!in) return Error(sprintf("open %s: failed", path));
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return Error(sprintf("read %s: failed", path));
  return data;
}

Result<std::string> readFileTail(const std::string& path, std::uint64_t maxBytes) {
  // Opened at the end, so that tellg gives the size at once.
  std::ifstream in(fsPath(path), std::ios::binary | std::ios::ate);
  if (!in) return Error(sprintf("open %s: failed", path));
  const std::streamoff size = in.tellg();
  if (size < 0) return Error(sprintf("read %s: failed", path));
  // For a file of 1000 bytes and a limit of 300, reading starts at 700; a shorter file is read
  // from 0.
  const std::streamoff from = size > static_cast<std::streamoff>(maxBytes)
                                  ? size - static_cast<std::streamoff>(maxBytes)
                                  : 0;
  in.seekg(from);
  std::string data(static_cast<std::size_t>(size - from), '\0');
  in.read(data.data(), static_cast<std::streamsize>(data.size()));
  // The file may have shrunk since its size was taken, so only the bytes really read are kept.
  data.resize(static_cast<std::size_t>(in.gcount()));
  return data;
}

std::optional<std::uint64_t> fileSize(const std::string& path) {
  std::error_code ec;
  const auto n = sfs::file_size(fsPath(path), ec);
  if (ec) return std::nullopt;
  return n;
}

bool fileExists(const std::string& path) {
  std::error_code ec;
  return sfs::exists(fsPath(path), ec);
}

bool makeDirs(const std::string& path) {
  std::error_code ec;
  sfs::create_directories(fsPath(path), ec);
  // The result of create_directories is no use here: it is false for a folder that already exists.
  // Asking afterwards covers that case, and a plain file of that name gives false.
  return sfs::is_directory(fsPath(path), ec);
}

Status appendFile(const std::string& path, std::string_view data) {
  std::ofstream out(fsPath(path), std::ios::binary | std::ios::app);
  if (!out) return Error(sprintf("open %s: failed", path));
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  // Closing flushes the buffered bytes, so a full disk may show only now; the stream must be
  // tested after it.
  out.close();
  if (!out) return Error(sprintf("write %s: failed", path));
  return {};
}

bool removeFile(const std::string& path) {
  std::error_code ec;
  // False both when removal fails and when there was nothing to remove.
  return sfs::remove(fsPath(path), ec);
}

std::string joinPath(const std::string& dir, std::string_view name) {
  // An absolute name replaces dir instead of being appended to it.
  return utf8Of(fsPath(dir) / fsPath(name));
}

std::string parentDir(const std::string& path) { return utf8Of(fsPath(path).parent_path()); }

}  // namespace tv
