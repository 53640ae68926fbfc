// The decoding core: the image model of one GIF file, the parser that builds
// it, and the expansion of a frame into RGBA bytes. Knows nothing of Node.
//
// Nothing here throws across this interface: decode_internal and
// Frame::decode report every failure, running out of memory included, as an
// Error: its kind and its text, from the catalogue in texts.h. The records are plain values. Their color tables and index
// streams are immutable and shared between copies (shared.h): copying a
// record copies no elements, and a record changes a table or a stream only by
// storing a new one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "quickgif/bytes.h"
#include "quickgif/result.h"
#include "quickgif/shared.h"

namespace quickgif {

// Numbers are 32-bit so that JavaScript can store any unsigned 32-bit value;
// a parsed file fills them from 8- or 16-bit fields only.
struct Color {
  std::uint32_t red = 0;    // 0..255 from a file
  std::uint32_t green = 0;  // 0..255 from a file
  std::uint32_t blue = 0;   // 0..255 from a file
  friend bool operator==(const Color&, const Color&) = default;
};

struct LogicalScreenDescriptor {
  std::uint32_t width = 0;   // 0..65535 from a file
  std::uint32_t height = 0;  // 0..65535 from a file
  bool globalColorFlag = false;
  std::uint32_t colorResolution = 0;  // 0..7 from a file
  bool sortedFlag = false;
  std::uint32_t globalColorSize = 0;  // the size field n (0..7); 2^(n+1) entries
  std::uint32_t backgroundColorIndex = 0;
  std::uint32_t pixelAspectRatio = 0;  // the byte as stored
  friend bool operator==(const LogicalScreenDescriptor&, const LogicalScreenDescriptor&) = default;
};

struct ImageDescriptor {
  std::uint32_t left = 0;
  std::uint32_t top = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool interlaceFlag = false;
  bool sortFlag = false;
  friend bool operator==(const ImageDescriptor&, const ImageDescriptor&) = default;
};

struct GraphicsControlExtension {
  std::uint32_t disposalMethod = 0;  // 0..7 from a file
  bool userInputFlag = false;
  bool transparentColorFlag = false;
  std::uint32_t delayTime = 0;  // hundredths of a second, as stored
  std::uint32_t transparentColorIndex = 0;
  friend bool operator==(const GraphicsControlExtension&, const GraphicsControlExtension&) = default;
};

using ColorTable = Shared<std::vector<Color>>;

// Color indices, row by row from the top, left to right.
using IndexStream = Shared<Bytes>;

// Four bytes a pixel: red, green, blue, alpha.
using Rgba = Bytes;

struct Frame {
  GraphicsControlExtension gcd;
  ImageDescriptor im;
  ColorTable colorTable;
  IndexStream indexStream;

  // One RGBA pixel per entry of indexStream, through colorTable and the
  // transparency of gcd. Fails only for values that a file cannot hold (a
  // used color component above 255) and when memory runs out.
  Result<Rgba> decode() const noexcept;

  // The same in two steps, for a caller that provides the memory:
  // expansion_error() says whether the frame can be expanded at all, and
  // expand_into() then writes rgba_size() bytes to `out`. `streaming` says
  // that the output will not be read again soon (one of many frames made at
  // once): a large frame is then written around the cache.
  Status expansion_error() const noexcept;
  std::size_t rgba_size() const noexcept { return 4 * indexStream.size(); }
  void expand_into(std::uint8_t* out, bool streaming = false) const noexcept;

  friend bool operator==(const Frame&, const Frame&) = default;
};

struct Gif {
  std::string version;
  LogicalScreenDescriptor lsd;
  ColorTable globalTable;
  std::vector<Frame> frames;
  friend bool operator==(const Gif&, const Gif&) = default;
};

// What a caller that takes files from others may bound.
struct DecodeLimits {
  // The most pixels (width x height) that all images of the file may hold
  // together. The image that takes the sum past it fails before its index
  // stream is allocated.
  std::uint64_t max_pixels = UINT64_MAX;
  // The frames to decode: the parse ends, as at the trailer, before the
  // block that would open one more, so that the result holds the file's
  // first max_frames frames, exactly as a full decode has them, and nothing
  // after them is read. For the first screens of a long animation.
  std::uint64_t max_frames = UINT64_MAX;
};

// Parses the complete bytes of one GIF file. The result keeps no reference to
// the input.
Result<Gif> decode_internal(const std::uint8_t* bytes, std::size_t length, const DecodeLimits& limits = {}) noexcept;

inline Result<Gif> decode_internal(std::span<const std::uint8_t> bytes, const DecodeLimits& limits = {}) noexcept {
  return decode_internal(bytes.data(), bytes.size(), limits);
}

// The failure that the first bytes of a file already decide, whatever
// follows them: a signature that is not "GIF", or a version that is not
// UTF-8. decode_internal of the whole file fails with the same text. Nothing
// for a prefix that is a valid start, or too short to tell.
Status header_error(std::span<const std::uint8_t> prefix) noexcept;

}  // namespace quickgif
