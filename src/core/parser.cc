// decode_internal: the block walk (block_walk.h) with a sink that keeps every
// field and decompresses every image, and the plan's scan (plan_scan.h), the
// same walk with each image's data only found. read_info (info.cc) runs the
// same walk with a sink that keeps fields only, so that all give the same
// texts.
#include <algorithm>
#include <new>
#include <string>

#include "block_walk.h"
#include "quickgif/gif.h"
#include "quickgif/texts.h"
#include "lzw.h"
#include "plan_scan.h"

namespace quickgif {
namespace detail {
namespace {

constexpr const texts::Text& kNoOtherMemory = texts::kNoMemoryInDecode;

// Reads 2^(size_field+1) entries of three bytes, which the walk has found
// whole in the input.
void read_color_table(Bytes8 in, std::size_t& cursor, unsigned size_field, ColorTable& table) {
  const std::size_t entries = std::size_t(2) << size_field;
  std::vector<Color> colors(entries);
  const std::uint8_t* p = in.data() + cursor;
  for (Color& c : colors) {
    c = Color{p[0], p[1], p[2]};
    p += 3;
  }
  table = std::move(colors);
  cursor += 3 * entries;
}

// The full parse's side of the block walk: every field kept, every image
// decompressed.
struct BuildGif {
  Gif& gif;
  // Whether the last frame is still being made: opened, its image not yet
  // decompressed. Opening a frame completes the one before.
  bool last_open = false;

  std::string& version() noexcept { return gif.version; }
  LogicalScreenDescriptor& lsd() noexcept { return gif.lsd; }
  Frame& open_frame() {
    last_open = true;
    return gif.frames.emplace_back();
  }
  Frame& last_frame() noexcept { return gif.frames.back(); }
  void global_table(Bytes8 in, std::size_t& cursor, unsigned size_field) {
    read_color_table(in, cursor, size_field, gif.globalTable);
  }
  void local_table(Frame& frame, Bytes8 in, std::size_t& cursor, unsigned size_field) {
    read_color_table(in, cursor, size_field, frame.colorTable);
  }
  // Shared, not copied: a file of a million frames holds one table.
  void no_local_table(Frame& frame) noexcept { frame.colorTable = gif.globalTable; }
  Status image_data(Frame& frame, Bytes8 in, std::size_t& cursor, unsigned min_code_size) {
    auto stream = decompress_image(in, cursor, min_code_size,
                                   ImageShape{frame.im.width, frame.im.height, frame.im.interlaceFlag});
    if (!stream) return std::move(stream.failure());
    frame.indexStream = std::move(*stream);
    last_open = false;
    return std::nullopt;
  }
  IgnoreBlocks application_blocks(Bytes8) noexcept { return {}; }
  IgnoreBlocks comment_blocks() noexcept { return {}; }
};

// The plan's side of the walk: every field kept as the full parse keeps it,
// but each image's data only found, by its sub-block sizes, and left to be
// decompressed by whichever thread takes it.
struct PlanSink : BuildGif {
  std::vector<PlannedImage>& images;
  const ParseState& state;
  bool exact = false;  // each image's data found as far as decoding reads it
  bool failed_in_data = false;

  Status image_data(Frame& frame, Bytes8 in, std::size_t& cursor, unsigned min_code_size) {
    PlannedImage& image = images.emplace_back();
    image.frame = gif.frames.size() - 1;
    image.data = cursor;
    image.min_code_size = min_code_size;
    image.state = state;
    const std::uint64_t pixels = std::uint64_t{frame.im.width} * frame.im.height;
    if (auto error = exact ? find_data_end(in, cursor, min_code_size, pixels)
                           : skip_image_data(in, cursor, min_code_size, pixels)) {
      failed_in_data = true;
      return error;
    }
    image.end = cursor;
    last_open = false;
    return std::nullopt;
  }
};

Result<Gif> parse(Bytes8 in, const DecodeLimits& limits) {
  Gif gif;
  BuildGif sink{gif};
  if (auto error = walk(in, sink, limits)) return std::move(*error);
  return gif;
}

PartialGif parse_partial(Bytes8 in, const DecodeLimits& limits) {
  PartialGif out;
  BuildGif sink{out.gif};
  std::size_t cursor = 0;
  out.error = walk_header(in, sink, cursor);
  if (out.error) return out;
  out.screen_read = true;
  ParseState state;
  state.limits = limits;
  out.error = walk_blocks(in, cursor, sink, state);
  if (out.error && sink.last_open) out.gif.frames.pop_back();
  return out;
}

}  // namespace

PlanScan scan_plan(std::span<const std::uint8_t> in, Gif& skeleton, std::vector<PlannedImage>& images,
                   ParseState& state, bool exact) {
  PlanSink sink{{skeleton}, images, state, exact};
  std::size_t cursor = 0;
  PlanScan scan;
  scan.error = walk_header(in, sink, cursor);
  if (!scan.error) scan.error = walk_blocks(in, cursor, sink, state);
  scan.failed_in_data = scan.error && sink.failed_in_data;
  scan.last_open = sink.last_open;
  return scan;
}

Status resume_parse(std::span<const std::uint8_t> in, std::size_t cursor, Gif& gif,
                                  ParseState& state) {
  BuildGif sink{gif};
  Status error = walk_blocks(in, cursor, sink, state);
  if (error && sink.last_open) gif.frames.pop_back();
  return error;
}

}  // namespace detail

Status header_error(std::span<const std::uint8_t> prefix) noexcept {
  try {
    return detail::signature_error(prefix.first(std::min<std::size_t>(prefix.size(), 6)));
  } catch (const std::bad_alloc&) {
    return detail::kNoOtherMemory.error();
  }
}

PartialGif decode_partial(std::span<const std::uint8_t> bytes, const DecodeLimits& limits) noexcept {
  try {
    return detail::parse_partial(bytes, limits);
  } catch (const std::bad_alloc&) {
    PartialGif out;
    out.error = detail::kNoOtherMemory.error();
    return out;
  }
}

Result<Gif> decode_internal(const std::uint8_t* bytes, std::size_t length, const DecodeLimits& limits) noexcept {
  try {
    return detail::parse({bytes, length}, limits);
  } catch (const std::bad_alloc&) {
    return detail::kNoOtherMemory.error();
  }
}

DecodedFile decode_file(const std::uint8_t* bytes, std::size_t length, const DecodeLimits& limits) noexcept {
  DecodedFile out;
  if (!limits.partial) {
    Result<Gif> decoded = decode_internal(bytes, length, limits);
    if (decoded) out.gif = std::move(decoded.value());
    else out.error = std::move(decoded.failure());
    return out;
  }
  PartialGif decoded = decode_partial({bytes, length}, limits);
  if (decoded.keeps_frames()) out.gif = std::move(decoded.gif);
  out.error = std::move(decoded.error);
  return out;
}

}  // namespace quickgif
