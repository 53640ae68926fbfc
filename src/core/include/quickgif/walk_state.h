// What the block walk carries from one block to the next, and every limit
// counted against it: one value, the same for the one block walk
// (block_walk.h) over a whole file, for the stream (StreamDecoder holds one)
// and for the plan's resumed walk (plan.cc), which copies it as it stood after an image.
// A limit is counted here only, so that every way in applies it alike. Not
// for callers: public only because StreamDecoder holds it by value.
#pragma once

#include <cstdint>

#include "quickgif/gif.h"
#include "quickgif/result.h"
#include "quickgif/texts.h"

namespace quickgif::detail {

// Where a walk over an input still arriving goes on when it is called again
// (block_walk.h).
enum class Resume : std::uint8_t {
  kHeader,     // at the file's first byte
  kBlock,      // at a block's first byte, with the walk's state as it was there
  kSubBlocks,  // at the size byte of a sub-block of an extension
  kImageData,  // in an image's data
};

struct ParseState {
  // Whether the last frame was opened by a graphic control extension and
  // still waits for its image.
  bool frame_awaits_image = false;
  // Pixels of the images so far, against limits.max_pixels.
  std::uint64_t pixels = 0;
  // Frames opened so far, against limits.max_frames.
  std::uint64_t frames = 0;
  DecodeLimits limits;

  // A block that would open a frame past maxFrames ends the walk as the
  // trailer does; otherwise the frame is counted.
  bool open_frame() noexcept {
    if (frames >= limits.max_frames) return false;
    ++frames;
    return true;
  }

  // An image's pixels, counted at its descriptor, before any of its data is
  // read: the image that takes the sum past maxPixels fails there.
  Status add_image(const ImageDescriptor& im) {
    pixels += std::uint64_t{im.width} * im.height;
    if (pixels <= limits.max_pixels) [[likely]] return std::nullopt;
    return texts::too_many_pixels(pixels, limits.max_pixels);
  }
};

}  // namespace quickgif::detail
