// The plan's side of the block walk (block_walk.h), in parser.cc; plan.cc builds on it:
// the walk with every field kept but no image decompressed, and the full
// parse picked up again in the middle of a file. Internal to the core.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "block_walk.h"
#include "quickgif/gif.h"

namespace quickgif::detail {

// Where one image's data lies.
struct PlannedImage {
  std::size_t frame = 0;          // the frame it fills
  std::size_t data = 0;           // the size byte of its first sub-block
  unsigned min_code_size = 0;
  std::size_t end = SIZE_MAX;     // just after its terminator; SIZE_MAX when the data is damaged
  // The walk's state once the image is read (the same wherever its data
  // ends): a walk resumed after the image starts from a copy of it.
  ParseState state;
};

struct PlanScan {
  Status error;   // where the walk stopped, if not at the trailer
  bool failed_in_data = false;  // in the data of the last image of `images`
  // The last frame was still waiting for its image where the walk stopped:
  // it is not complete (PartialGif).
  bool last_open = false;
};

// The walk of decode_internal from the start, with `state` (its limits set
// by the caller) as it stands where the walk stopped. `skeleton` gets every
// field and table, each frame's index stream left empty; `images` gets each
// image's data, in file order: found by its sub-block sizes, or with `exact`
// as far as decoding reads it (by its codes, which costs a pass over them),
// so that the blocks after it are those that decode_internal reads. Throws
// std::bad_alloc.
PlanScan scan_plan(std::span<const std::uint8_t> in, Gif& skeleton, std::vector<PlannedImage>& images,
                   ParseState& state, bool exact = false);

// Goes on with decode_internal's walk at the block that starts at `cursor`,
// `gif` holding the frames so far and `state` the walk's state there (a copy
// of a PlannedImage's). On failure `gif` holds the frames complete before
// it, as decode_partial's does. Throws std::bad_alloc.
Status resume_parse(std::span<const std::uint8_t> in, std::size_t cursor, Gif& gif,
                                  ParseState& state);

}  // namespace quickgif::detail
