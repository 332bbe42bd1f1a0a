#include <dirent.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <charconv>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/fs.h"
#include "guards/proc_tree.h"

namespace tv {
namespace {

struct ProcStat {
  std::uint32_t ppid = 0;
  unsigned long long startTime = 0;  // clock ticks after boot: tells a reused id apart
};

std::optional<ProcStat> readStat(std::uint32_t pid) {
  auto text = readFile("/proc/" + std::to_string(pid) + "/stat");
  if (!text) return std::nullopt;
  // "pid (comm) state ppid ..."; comm may hold blanks and parentheses, so start after the last ')'.
  const auto close = text->rfind(')');
  if (close == std::string::npos) return std::nullopt;
  ProcStat st;
  std::size_t field = 2;  // the field that ends at `close`
  const char* p = text->data() + close + 1;
  const char* end = text->data() + text->size();
  while (p < end) {
    while (p < end && *p == ' ') ++p;
    const char* q = p;
    while (q < end && *q != ' ' && *q != '\n') ++q;
    if (q == p) break;
    ++field;
    if (field == 4 && std::from_chars(p, q, st.ppid).ec != std::errc()) return std::nullopt;
    if (field == 22) {
      if (std::from_chars(p, q, st.startTime).ec != std::errc()) return std::nullopt;
      return st;
    }
    p = q;
  }
  return std::nullopt;
}

struct Snapshot {
  std::vector<ProcEntry> listing;
  std::unordered_map<std::uint32_t, unsigned long long> startTimes;
};

std::optional<Snapshot> snapshot() {
  DIR* dir = opendir("/proc");
  if (!dir) return std::nullopt;
  Snapshot snap;
  while (const dirent* d = readdir(dir)) {
    std::uint32_t pid = 0;
    const char* name = d->d_name;
    const char* end = name + std::char_traits<char>::length(name);
    auto [p, ec] = std::from_chars(name, end, pid);
    if (ec != std::errc() || p != end) continue;
    const auto st = readStat(pid);
    if (!st) continue;  // ended in the meantime
    snap.listing.push_back({pid, st->ppid});
    snap.startTimes[pid] = st->startTime;
  }
  closedir(dir);
  return snap;
}

}  // namespace

void killDescendants(std::uint32_t root) {
  const auto snap = snapshot();
  if (!snap) return;
  for (const std::uint32_t pid : descendantsInKillOrder(root, snap->listing)) {
    const int fd = static_cast<int>(syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
    if (fd < 0) continue;
    // The descriptor holds on to whichever process has the id now; it is the one from the
    // snapshot only when it started at the same moment. (A parent ended before us may have
    // handed it to a new parent, so the parent id is not compared.)
    const auto now = readStat(pid);
    if (now && now->startTime == snap->startTimes.at(pid)) {
      (void)syscall(SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0);
    }
    close(fd);
  }
}

void killChildProcesses() { killDescendants(static_cast<std::uint32_t>(getpid())); }

}  // namespace tv
