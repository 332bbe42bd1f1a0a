#pragma once
// SHA-512 for the signature check of update descriptors on platforms whose crypto library lacks
// Ed25519 (the hash is part of that algorithm). Not meant for bulk data.
#include <array>
#include <cstdint>
#include <string_view>

namespace tv {

std::array<std::uint8_t, 64> sha512(std::string_view data);

}  // namespace tv
