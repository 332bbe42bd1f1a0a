/*
 * Groups a flat process listing by parent id, then walks it from root with a queue; it makes no
 * system calls, so both platforms' killers share it.
 */
#include "guards/proc_tree.h"

#include <deque>
#include <unordered_map>
#include <unordered_set>

namespace tv {

std::vector<std::uint32_t> descendantsInKillOrder(std::uint32_t root,
                                                  std::span<const ProcEntry> listing) {
  std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> children;
  for (const auto& e : listing) children[e.ppid].push_back(e.pid);

  std::vector<std::uint32_t> order;
  // Root starts as visited, so a loop back to it can't list it.
  std::unordered_set<std::uint32_t> visited{root};
  std::deque<std::uint32_t> work;
  auto enqueueChildren = [&](std::uint32_t parent) {
    if (auto it = children.find(parent); it != children.end()) {
      work.insert(work.end(), it->second.begin(), it->second.end());
    }
  };
  enqueueChildren(root);
  while (!work.empty()) {
    const std::uint32_t pid = work.front();
    work.pop_front();
    // With (pid, parent) entries (2,1), (3,2), (2,3) and root 1, the second 2 is dropped here and
    // the walk ends with 2, 3.
    if (!visited.insert(pid).second) continue;
    order.push_back(pid);
    enqueueChildren(pid);
  }
  return order;
}

}  // namespace tv
