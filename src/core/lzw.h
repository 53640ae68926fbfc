// Decompression of one image's LZW data into its index stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "gif.h"

namespace quickgif::detail {

struct ImageShape {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool interlaced = false;
};

// `cursor` stands on the size byte of the image's first data sub-block and
// `min_code_size` is the byte read just before it. Gives exactly
// width x height indices in display order: cut when the data holds more,
// zero-filled when it holds fewer. On success `cursor` stands after the
// terminator when decoding ended there, otherwise just after the last
// sub-block a byte was taken from; the block loop reads on from there.
Result<Bytes> decompress_image(std::span<const std::uint8_t> input, std::size_t& cursor,
                                     unsigned min_code_size, ImageShape shape) noexcept;

}  // namespace quickgif::detail
