#include <windows.h>
#include <tlhelp32.h>

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "guards/proc_tree.h"

namespace tv {
namespace {

class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() {
    if (h_ && h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return h_; }
  explicit operator bool() const { return h_ && h_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE h_;
};

std::optional<std::uint64_t> creationTime(HANDLE process) {
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return std::nullopt;
  return (std::uint64_t{created.dwHighDateTime} << 32) | created.dwLowDateTime;
}

std::uint64_t now() {
  FILETIME t;
  GetSystemTimeAsFileTime(&t);
  return (std::uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime;
}

}  // namespace

void killDescendants(std::uint32_t root) {
  // Anything created after this moment is not in the snapshot; an id in it that belongs to
  // such a process now has been reused.
  const std::uint64_t snapshotTime = now();
  Handle snap(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snap) return;
  std::vector<ProcEntry> listing;
  PROCESSENTRY32W e{};
  e.dwSize = sizeof e;
  for (BOOL more = Process32FirstW(snap.get(), &e); more; more = Process32NextW(snap.get(), &e)) {
    listing.push_back({e.th32ProcessID, e.th32ParentProcessID});
  }
  std::unordered_map<std::uint32_t, std::uint32_t> parentOf;
  for (const auto& p : listing) parentOf[p.pid] = p.ppid;

  // The parent id in the snapshot is never updated: it may name a process that ended long ago
  // and whose id now belongs to us or to one of ours. A real child was created after its parent.
  std::unordered_map<std::uint32_t, std::uint64_t> created;
  {
    Handle self(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, root));
    created[root] = self ? creationTime(self.get()).value_or(0) : 0;
  }
  for (const std::uint32_t pid : descendantsInKillOrder(root, listing)) {
    const std::uint64_t parentCreated = created[parentOf[pid]];
    created[pid] = parentCreated;  // a lower bound for its own children when it can't be opened
    Handle h(OpenProcess(PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!h) continue;
    const auto t = creationTime(h.get());
    // Older than its parent: it only carries a stale parent id, and so do its own children.
    if (t && *t < parentCreated) created[pid] = UINT64_MAX;
    if (!t || *t > snapshotTime || *t < parentCreated) continue;
    created[pid] = *t;
    TerminateProcess(h.get(), 1);
  }
}

void killChildProcesses() { killDescendants(GetCurrentProcessId()); }

}  // namespace tv
