// The expansion's inner steps, shared with the composition (compose.cc): the
// 256-entry lookup of a frame and the loop that writes pixels through it.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "quickgif/gif.h"

namespace quickgif::detail {

inline constexpr std::size_t kIndexes = 256;  // an index is one byte: later entries are unreachable

using Lookup = std::uint32_t[kIndexes];

// The entry's four bytes as one word that a store puts in memory as red,
// green, blue, alpha.
constexpr std::uint32_t pack(std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a) noexcept {
  if constexpr (std::endian::native == std::endian::little) {
    return (r & 0xFF) | (g & 0xFF) << 8 | (b & 0xFF) << 16 | a << 24;
  } else {
    return (r & 0xFF) << 24 | (g & 0xFF) << 16 | (b & 0xFF) << 8 | a;
  }
}

// The alpha byte of a packed word.
inline constexpr std::uint32_t kAlphaMask = pack(0, 0, 0, 255);

// Fills `lookup`: the table's entries, the transparent one with alpha 0, and
// transparent black past the table. Says whether some reachable entry holds
// a component above 255 (whose pixels the expansion must refuse).
bool build_lookup(const Frame& frame, Lookup& lookup) noexcept;

// `pixels` indices from `in` through `lookup` to 4 x pixels bytes at `out`,
// which may start at any byte.
void expand_plain(const std::uint8_t* in, std::size_t pixels, const Lookup& lookup, std::uint8_t* out) noexcept;

}  // namespace quickgif::detail
