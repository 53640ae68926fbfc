// Decompression of one image's LZW data into its index stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "quickgif/gif.h"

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

// Where decompress_image stops, and with its failures of the data, found by
// taking the same codes but keeping only their strings' lengths: nothing is
// written or allocated. On success `cursor` stands where decompress_image
// leaves it. `pixels` is the image's width x height.
Status find_data_end(std::span<const std::uint8_t> input, std::size_t& cursor, unsigned min_code_size,
                     std::uint64_t pixels) noexcept;

// Passes over the same data by its sub-block sizes, decoding nothing, with
// decompress_image's tests and texts: a code size of 12 or more fails, an
// image without pixels reads no data, and the sub-blocks are made current
// the same way. It differs where decoding stops before the terminator (at an
// end code, or once the image is full): this goes on to the terminator,
// where decompress_image leaves the rest to the block loop. On success
// `cursor` stands after the terminator.
// `pixels` is the image's width x height.
Status skip_image_data(std::span<const std::uint8_t> input, std::size_t& cursor,
                                     unsigned min_code_size, std::uint64_t pixels) noexcept;

}  // namespace quickgif::detail
