/*
 * Finds an embedded file by exact name, scanning in table order; no match gives nullopt.
 */
#include "base/embedded.h"

namespace tv {

std::optional<std::string_view> EmbeddedTable::find(std::string_view name) const {
  for (std::size_t i = 0; i < count; ++i) {
    if (name == files[i].name) return files[i].bytes();
  }
  return std::nullopt;
}

}  // namespace tv
