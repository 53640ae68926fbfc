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

// Numbers are 32-bit so that JavaScript can store any unsigned 32-bit value
// in them; the ranges beside the fields are those a parsed file gives, from
// its 8- and 16-bit fields.
struct Color {
  std::uint32_t red = 0;    // 0..255 (decode() refuses a used component above 255)
  std::uint32_t green = 0;  // 0..255
  std::uint32_t blue = 0;   // 0..255
  friend bool operator==(const Color&, const Color&) = default;
};

struct LogicalScreenDescriptor {
  std::uint32_t width = 0;                 // 0..65535, the screen's width in pixels
  std::uint32_t height = 0;                // 0..65535, the screen's height in pixels
  bool globalColorFlag = false;            // whether a global color table follows
  std::uint32_t colorResolution = 0;       // 0..7, as stored; decoding ignores it
  bool sortedFlag = false;                 // whether the global table is sorted, as stored
  std::uint32_t globalColorSize = 0;       // 0..7, the size field n: 2^(n+1) entries
  std::uint32_t backgroundColorIndex = 0;  // 0..255, an index into the global table
  std::uint32_t pixelAspectRatio = 0;      // 0..255, the byte as stored (0: none given)
  friend bool operator==(const LogicalScreenDescriptor&, const LogicalScreenDescriptor&) = default;
};

struct ImageDescriptor {
  std::uint32_t left = 0;      // 0..65535, the image's left edge on the screen
  std::uint32_t top = 0;       // 0..65535, the image's top edge on the screen
  std::uint32_t width = 0;     // 0..65535, in pixels; 0 for an image without pixels
  std::uint32_t height = 0;    // 0..65535, in rows; 0 for an image without pixels
  bool interlaceFlag = false;  // whether the rows are stored in four passes
  bool sortFlag = false;       // whether the local table is sorted, as stored
  friend bool operator==(const ImageDescriptor&, const ImageDescriptor&) = default;
};

// All zero for an image that no graphic control extension precedes.
struct GraphicsControlExtension {
  std::uint32_t disposalMethod = 0;         // 0..7, as stored; composed, 2 clears, 3 restores, others keep
  bool userInputFlag = false;               // as stored
  bool transparentColorFlag = false;        // whether transparentColorIndex is transparent
  std::uint32_t delayTime = 0;              // 0..65535, hundredths of a second, as stored
  std::uint32_t transparentColorIndex = 0;  // 0..255, an index into the frame's table
  friend bool operator==(const GraphicsControlExtension&, const GraphicsControlExtension&) = default;
};

// 2..256 entries, a power of two; empty when the file has no table there.
using ColorTable = Shared<std::vector<Color>>;

// Color indices (0..255 each, not always inside the table), row by row from
// the top, left to right.
using IndexStream = Shared<Bytes>;

// Four bytes a pixel: red, green, blue, alpha.
using Rgba = Bytes;

// One image, or a graphic control extension that no image follows (then im,
// colorTable and indexStream are empty).
struct Frame {
  GraphicsControlExtension gcd;
  ImageDescriptor im;
  ColorTable colorTable;    // the image's local table, else the global one (shared)
  IndexStream indexStream;  // im.width x im.height indices; zeros past the end of the data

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
  std::string version;  // the three bytes after "GIF" as stored ("89a", "87a"), valid UTF-8
  LogicalScreenDescriptor lsd;
  ColorTable globalTable;     // empty unless lsd.globalColorFlag
  std::vector<Frame> frames;  // in file order; at most DecodeLimits::max_frames

  // The bytes of every frame's RGBA together, the sum of their rgba_size():
  // what the frames expand to, back to back. Counted in 64 bits, which no
  // host's frames can wrap, so that a 32-bit caller can tell a sum past its
  // memory from one that fits.
  std::uint64_t rgba_size() const noexcept;

  friend bool operator==(const Gif&, const Gif&) = default;
};

// ---- Many frames expanded at once ----
//
// Back to back (decodeFramesInto's one block) or each into memory of its own
// (decodeFrames's Buffers). A frame without pixels takes no bytes and has
// nothing to write, and a file can hold millions of them.

// The first of `frames` that cannot be expanded (Frame::expansion_error),
// for a caller that gives the memory.
Status expansion_error(std::span<const Frame> frames) noexcept;

// The same for memory made for each frame, all of it held at once: also a
// frame whose RGBA is larger than `largest` bytes (the host's largest
// block), in file order among the others, and frames that together need
// more than memory_can_hold (system.h) agrees to, both with
// kNoMemoryForRgba. Checked before anything is made: a host may end the
// process rather than fail to make a block that it agreed to.
Status allocation_error(std::span<const Frame> frames, std::size_t largest) noexcept;

// Where each of `frames` begins when they are expanded back to back from
// `first`, and then where the last ends: frames.size() + 1 values into
// `at`. T is an offset type, or a pointer into the block.
template <class T>
void back_to_back(std::span<const Frame> frames, T first, T* at) noexcept {
  for (const Frame& frame : frames) {
    *at++ = first;
    first += frame.rgba_size();
  }
  *at = first;
}

// Expands `frames` back to back into `out`, which holds the sum of their
// rgba_size(); expects expansion_error() asked first. `streaming` as for
// Frame::expand_into.
void expand_back_to_back(std::span<const Frame> frames, std::uint8_t* out, bool streaming = true) noexcept;

// The frames of a file that have pixels, copied (their tables and streams
// are shared, not copied), each with its place among all of them: what a
// caller that expands them later, on other threads, needs of the file.
struct PixelFrames {
  std::vector<Frame> frames;
  std::vector<std::size_t> places;  // each one's index among all

  // Fails only when memory runs out (texts::kOutOfMemory).
  static Result<PixelFrames> of(std::span<const Frame> all) noexcept;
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
  // Whether the caller takes the frames of a damaged file that were complete
  // before its damage (decode_partial) rather than the failure alone. Bounds
  // nothing, and decode_internal does not read it: it is the caller's
  // choice of entry, carried with the limits so that every way in reads it
  // from one record.
  bool partial = false;
};

// Parses the complete bytes of one GIF file. The result keeps no reference to
// the input.
Result<Gif> decode_internal(const std::uint8_t* bytes, std::size_t length, const DecodeLimits& limits = {}) noexcept;

inline Result<Gif> decode_internal(std::span<const std::uint8_t> bytes, const DecodeLimits& limits = {}) noexcept {
  return decode_internal(bytes.data(), bytes.size(), limits);
}

// decode_internal for a caller that keeps what a damaged file held before
// its damage: `gif` holds the frames complete before the failure (each as
// decode_internal of the whole file has it; those a source cut there would
// have given as a stream), `error` the failure, nothing when the file
// decoded. A frame is complete once its image is decompressed, or, for an
// extension that no image followed, once the next frame opened.
struct PartialGif {
  Gif gif;
  Status error;
  // Whether the header and the logical screen were read: a Gif to hand out.
  bool screen_read = false;
  // Whether `gif` stands for the file beside `error`: it decoded, or the
  // failure is damage after the screen was read. A limit or a lack of memory
  // is no damage: a caller refuses it as decode_internal's failure, and so
  // does one of a file whose screen could not be read.
  bool keeps_frames() const noexcept { return !error || (screen_read && error->kind == ErrorKind::kCorrupt); }
};
PartialGif decode_partial(std::span<const std::uint8_t> bytes, const DecodeLimits& limits = {}) noexcept;

// The decode that limits.partial chooses, for every way in that is given a
// whole file: decode_internal's Gif or failure; or with partial,
// decode_partial's failure beside its Gif where that stands for the file
// (keeps_frames), and its failure alone where not.
struct DecodedFile {
  std::optional<Gif> gif;
  Status error;
  // The index of the frame that `error` is in beside `gif`: the first one
  // that was not complete.
  std::size_t failed_frame() const noexcept { return gif ? gif->frames.size() : 0; }
};
DecodedFile decode_file(const std::uint8_t* bytes, std::size_t length, const DecodeLimits& limits) noexcept;

// The failure that the first bytes of a file already decide, whatever
// follows them: a signature that is not "GIF", or a version that is not
// UTF-8. decode_internal of the whole file fails with the same text. Nothing
// for a prefix that is a valid start, or too short to tell.
Status header_error(std::span<const std::uint8_t> prefix) noexcept;

}  // namespace quickgif
