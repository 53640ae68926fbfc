// What a GIF file holds, without its pixels: the fields of its blocks, read
// in one pass that passes over the image data by its sub-block sizes and
// decompresses nothing. Knows nothing of Node.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "quickgif/gif.h"
#include "quickgif/result.h"

namespace quickgif {

// One frame, by the rule that decode_internal makes frames with: a graphic
// control extension opens a frame, the first image after it fills that
// frame, and any other image opens a frame of its own.
struct FrameInfo {
  GraphicsControlExtension gcd;  // all zero for an image that no extension opened
  ImageDescriptor im;            // all zero for a frame without an image
  bool hasImage = false;         // false for an extension that no image followed
  bool localColorTable = false;  // the image carries a table of its own
  // Entries of the table that the image's indices refer to: its own, else the
  // global one; what Frame::colorTable holds after decode_internal.
  std::uint32_t colorTableSize = 0;
  friend bool operator==(const FrameInfo&, const FrameInfo&) = default;
};

struct GifInfo {
  std::string version;
  LogicalScreenDescriptor lsd;
  std::uint32_t globalTableSize = 0;  // entries; 0 without a global table
  // The NETSCAPE2.0 (or ANIMEXTS1.0) application extension's count: 0 for
  // forever, nothing without one. A later one replaces an earlier one.
  std::optional<std::uint32_t> loopCount;
  // Each comment extension's sub-blocks joined, as UTF-8: every ill-formed
  // sequence replaced by U+FFFD, one for each maximal subpart (as the
  // WHATWG TextDecoder does).
  std::vector<std::string> comments;
  std::vector<FrameInfo> frames;
  friend bool operator==(const GifInfo&, const GifInfo&) = default;
};

// Scans the complete bytes of one GIF file. Fails exactly where
// decode_internal fails on the block structure, with the same text; see
// info.cc for the files on which the two can differ.
Result<GifInfo> read_info(const std::uint8_t* bytes, std::size_t length) noexcept;

inline Result<GifInfo> read_info(std::span<const std::uint8_t> bytes) noexcept {
  return read_info(bytes.data(), bytes.size());
}

// Receives a batch of frames; false: no more batches.
using TakeFrames = bool (*)(void* context, const FrameInfo* frames, std::size_t count);

// read_info for files of more frames than are worth holding twice: the
// frames are not kept in info.frames (which comes back empty) but handed to
// `take(context, frames, count)` in file order, `batch` at a time (the last
// batch may be shorter, a file without frames gives no call), each batch
// valid during the call only. Once `take` returns false it is not called
// again and the frames left are only counted. `frame_count` is set to the
// number of frames of the file. With `frames_only`, no comment is kept.
// The same failures as read_info, found after the batches before them were
// handed over.
Result<GifInfo> read_info_batches(const std::uint8_t* bytes, std::size_t length, std::size_t batch,
                                  TakeFrames take, void* context, bool frames_only,
                                  std::size_t& frame_count) noexcept;

}  // namespace quickgif
