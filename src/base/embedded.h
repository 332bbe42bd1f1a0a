#pragma once
// Files carried inside the executable (see cmake/Embed.cmake).
#include <cstddef>
#include <optional>
#include <string_view>

namespace tv {

struct EmbeddedFile {
  const char* name;
  const unsigned char* begin;
  const unsigned char* end;
  std::string_view bytes() const {
    return {reinterpret_cast<const char*>(begin), static_cast<std::size_t>(end - begin)};
  }
};

struct EmbeddedTable {
  const EmbeddedFile* files;
  std::size_t count;
  std::optional<std::string_view> find(std::string_view name) const;
};

// The web front end, relative paths below web/ ("index.html", "flags/ir.svg").
extern const EmbeddedTable webFiles;
// Payloads written to the work folder at start: "singBoxGz", "wintunDLL" (each may be absent),
// "geositeIR" and "geoipIR" (the bypass rule sets, always present).
extern const EmbeddedTable payloadFiles;

}  // namespace tv
