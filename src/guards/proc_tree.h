#pragma once
// Ending a whole tree of processes: the self-update ends everything the program started
// before it relaunches.
#include <cstdint>
#include <span>
#include <vector>

namespace tv {

struct ProcEntry {
  std::uint32_t pid;
  std::uint32_t ppid;
};

// The descendants of root in the order they are ended: breadth first, so every parent comes
// before its children, and siblings in listing order. Root is not among them, and each id
// appears once even when the listing has a parent loop (a reused id).
std::vector<std::uint32_t> descendantsInKillOrder(std::uint32_t root,
                                                  std::span<const ProcEntry> listing);

// Kills every descendant of pid (not pid itself) in the order above. A process that has ended
// or can't be opened is skipped; an id that has been reused by another process is never hit.
void killDescendants(std::uint32_t pid);
// killDescendants of this process.
void killChildProcesses();

}  // namespace tv
