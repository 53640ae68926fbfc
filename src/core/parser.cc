// decode_internal: one forward pass over the file with one cursor. Every test
// is a bounds test on the input or a test of a signature, label or flag; no
// block size or terminator value is checked, so the tests below are exactly
// the ones that decide which text a damaged file gets. read_info (info.cc)
// runs the same walk with a sink that keeps fields only and passes over the
// image data, so that both give the same texts.
#include <algorithm>
#include <new>
#include <string>

#include "quickgif/gif.h"
#include "quickgif/texts.h"
#include "info_scan.h"
#include "lzw.h"
#include "plan_scan.h"
#include "utf8.h"

namespace quickgif {
namespace detail {
namespace {

using Bytes8 = std::span<const std::uint8_t>;

constexpr const texts::Text& kNoOtherMemory = texts::kNoMemoryInDecode;

std::uint32_t le16(Bytes8 in, std::size_t at) noexcept { return in[at] | (std::uint32_t(in[at + 1]) << 8); }

bool bit(std::uint8_t byte, unsigned n) noexcept { return (byte >> n) & 1u; }

Status fail(const texts::Text& text) { return text.error(); }

// Reads 2^(size_field+1) entries of three bytes. A table that lies whole in
// the input, as in any file that decodes, takes one bounds test; only a cut
// one works out the component where the input ends, and fails with that
// component's text (each table has its own three).
Status read_color_table(Bytes8 in, std::size_t& cursor, unsigned size_field, ColorTable& table,
                        const texts::Text& no_red, const texts::Text& no_green, const texts::Text& no_blue) {
  const std::size_t entries = std::size_t(2) << size_field;
  const std::size_t bytes = 3 * entries;
  if (cursor > in.size() || in.size() - cursor < bytes) {
    const std::size_t left = cursor < in.size() ? in.size() - cursor : 0;
    return fail(left % 3 == 0 ? no_red : left % 3 == 1 ? no_green : no_blue);
  }
  std::vector<Color> colors(entries);
  const std::uint8_t* p = in.data() + cursor;
  for (Color& c : colors) {
    c = Color{p[0], p[1], p[2]};
    p += 3;
  }
  table = std::move(colors);
  cursor += bytes;
  return std::nullopt;
}

// Passes over data sub-blocks. It stops looking once the cursor reaches the
// last byte of the input, which may leave it past the end; the block loop's
// own bounds test then decides. `on_block` sees each sub-block's bytes, cut
// at the end of the input (the info scan reads comments and loop counts so).
template <class OnBlock = IgnoreBlocks>
Status skip(std::size_t& cursor, Bytes8 in, OnBlock on_block = {}) {
  for (;;) {
    if (cursor >= in.size()) return fail(texts::kSkipNoDataSubBlocksCount);
    const std::size_t n = in[cursor++];
    if (n == 0) return std::nullopt;
    on_block(in.subspan(cursor, std::min(n, in.size() - cursor)));
    cursor += n;
    if (cursor >= in.size() - 1) return std::nullopt;
  }
}

// Always six bytes after the label, whatever byte_size says.
template <class Sink>
Status handle_graphic_control_extension(std::size_t& cursor, Sink& sink, Bytes8 in) {
  const std::size_t c = cursor;
  const std::size_t n = in.size();
  if (c >= n) return fail(texts::kGceNoByteSize);
  if (c + 1 >= n) return fail(texts::kGceNoPackedField);
  if (c + 3 >= n) return fail(texts::kGceNoDelayTime);
  if (c + 4 >= n) {
    return fail(texts::kGceNoTransparentColorIndex);
  }
  if (c + 5 >= n) {
    return fail(texts::kGceNoBlockTerminator);
  }
  const std::uint8_t packed = in[c + 1];
  auto& frame = sink.open_frame();
  frame.gcd.disposalMethod = (packed >> 2) & 0x07;
  frame.gcd.userInputFlag = bit(packed, 1);
  frame.gcd.transparentColorFlag = bit(packed, 0);
  frame.gcd.delayTime = le16(in, c + 2);
  frame.gcd.transparentColorIndex = in[c + 4];
  cursor = c + 6;
  return std::nullopt;
}

// The header block is passed over unread; one that runs past the end is
// caught by skip's first test.
Status handle_plain_text_extension(std::size_t& cursor, Bytes8 in) {
  if (cursor >= in.size()) return fail(texts::kPlainTextNoBlockSize);
  cursor += 1 + std::size_t(in[cursor]);
  return skip(cursor, in);
}

template <class Sink>
Status handle_application_extension(std::size_t& cursor, Sink& sink, Bytes8 in) {
  if (cursor >= in.size()) return fail(texts::kApplicationNoBlockSize);
  const std::size_t k = in[cursor++];
  if (k > in.size() - cursor) return fail(texts::kApplicationNoApplication);
  if (auto bad = check_utf8(in.subspan(cursor, k))) return texts::kBadApplicationPrefix.with(bad->text);
  const Bytes8 identifier = in.subspan(cursor, k);
  cursor += k;
  return skip(cursor, in, sink.application_blocks(identifier));
}

template <class Sink>
Status handle_comment_extension(std::size_t& cursor, Sink& sink, Bytes8 in) {
  return skip(cursor, in, sink.comment_blocks());
}

Status over_pixel_limit(std::uint64_t pixels, std::uint64_t limit) {
  return texts::kImageTooLargePrefix.with(std::to_string(pixels) + " pixels, more than maxPixels (" +
                                          std::to_string(limit) + ")");
}

// p is the position of the image separator. Each field lands in the frame as
// soon as it is read; a failure discards the whole Gif anyway.
//
// Every image is a frame. A graphic control extension governs the first image
// after it only, so an image fills the last frame when an extension opened it
// and it has no image yet; any other image (a still image, each image of a
// GIF87a animation, the tiles of a many-table picture) opens a frame of its
// own with an all-zero extension.
template <class Sink>
Status handle_image_descriptor(std::size_t p, std::size_t& cursor, Sink& sink, ParseState& state, Bytes8 in) {
  if (!state.frame_awaits_image) sink.open_frame();
  state.frame_awaits_image = false;
  auto& frame = sink.last_frame();
  const std::size_t n = in.size();

  if (p + 2 >= n) return fail(texts::kImageNoLeft);
  frame.im.left = le16(in, p + 1);
  if (p + 4 >= n) return fail(texts::kImageNoTop);
  frame.im.top = le16(in, p + 3);
  if (p + 6 >= n) return fail(texts::kImageNoWidth);
  frame.im.width = le16(in, p + 5);
  if (p + 8 >= n) return fail(texts::kImageNoHeight);
  frame.im.height = le16(in, p + 7);
  if (p + 9 >= n) return fail(texts::kImageNoPackedField);
  const std::uint8_t packed = in[p + 9];
  frame.im.interlaceFlag = bit(packed, 6);
  frame.im.sortFlag = bit(packed, 5);
  cursor = p + 10;
  state.pixels += std::uint64_t{frame.im.width} * frame.im.height;
  if (state.pixels > state.limits.max_pixels) return over_pixel_limit(state.pixels, state.limits.max_pixels);

  if (bit(packed, 7)) {
    if (auto error = sink.local_table(frame, in, cursor, packed & 0x07,
                                      texts::kImageNoRed,
                                      texts::kImageNoGreen,
                                      texts::kImageNoBlue)) {
      return error;
    }
  } else {
    sink.no_local_table(frame);
  }

  if (cursor >= n) return fail(texts::kImageNoLzwMinimumCodeSize);
  const unsigned min_code_size = in[cursor++];

  return sink.image_data(frame, in, cursor, min_code_size);
}

// The full parse's side of the block walk: every field kept, every image
// decompressed.
struct BuildGif {
  Gif& gif;

  std::string& version() noexcept { return gif.version; }
  LogicalScreenDescriptor& lsd() noexcept { return gif.lsd; }
  Frame& open_frame() { return gif.frames.emplace_back(); }
  Frame& last_frame() noexcept { return gif.frames.back(); }
  Status global_table(Bytes8 in, std::size_t& cursor, unsigned size_field, const texts::Text& no_red,
                      const texts::Text& no_green, const texts::Text& no_blue) {
    return read_color_table(in, cursor, size_field, gif.globalTable, no_red, no_green, no_blue);
  }
  Status local_table(Frame& frame, Bytes8 in, std::size_t& cursor, unsigned size_field, const texts::Text& no_red,
                     const texts::Text& no_green, const texts::Text& no_blue) {
    return read_color_table(in, cursor, size_field, frame.colorTable, no_red, no_green, no_blue);
  }
  // Shared, not copied: a file of a million frames holds one table.
  void no_local_table(Frame& frame) noexcept { frame.colorTable = gif.globalTable; }
  Status image_data(Frame& frame, Bytes8 in, std::size_t& cursor, unsigned min_code_size) {
    auto stream = decompress_image(in, cursor, min_code_size,
                                   ImageShape{frame.im.width, frame.im.height, frame.im.interlaceFlag});
    if (!stream) return std::move(stream.failure());
    frame.indexStream = std::move(*stream);
    return std::nullopt;
  }
  IgnoreBlocks application_blocks(Bytes8) noexcept { return {}; }
  IgnoreBlocks comment_blocks() noexcept { return {}; }
};

// The tests on the signature and the version that need nothing but their
// own bytes.
Status signature_error(Bytes8 in) {
  // Nearly every file: "GIF" and an ASCII version, which is valid UTF-8.
  if (in.size() >= 6 && in[0] == 'G' && in[1] == 'I' && in[2] == 'F' && (in[3] | in[4] | in[5]) < 0x80) {
    return std::nullopt;
  }
  if (in.size() < 3) return std::nullopt;
  if (auto bad = check_utf8(in.first(3))) return bad;
  if (in[0] != 'G' || in[1] != 'I' || in[2] != 'F') {
    return texts::kBadSignaturePrefix.with(std::string(in.begin(), in.begin() + 3));
  }
  if (in.size() < 6) return std::nullopt;
  if (auto bad = check_utf8(in.subspan(3, 3))) return bad;
  return std::nullopt;
}

// The block walk, shared by the full parse (BuildGif), the info scan
// (InfoSink, info_scan.h) and the plan's scan (PlanSink): the same tests in
// the same order, so that all fail with the same text; the sink decides what
// is kept of each block. In two halves: the header up to the global table,
// then the blocks from `cursor` on, where a parse whose plan went astray
// picks up again.
template <class Sink>
Status walk_header(Bytes8 in, Sink& sink, std::size_t& cursor) {
  const std::size_t n = in.size();

  if (n < 3) return texts::kNoFileSignature.error();
  if (auto bad = signature_error(in.first(std::min<std::size_t>(n, 6)))) return std::move(*bad);
  if (n < 6) return texts::kNoFileVersion.error();
  sink.version().append(reinterpret_cast<const char*>(in.data()) + 3, 3);  // to the empty string a sink starts with

  if (n < 8) return texts::kScreenNoGifWidth.error();
  if (n < 10) return texts::kScreenNoGifHeight.error();
  if (n < 11) return texts::kScreenNoPackedField.error();
  if (n < 12) {
    return texts::kScreenNoBackgroundColorIndex.error();
  }
  if (n < 13) {
    return texts::kScreenNoPixelAspectRatio.error();
  }
  const std::uint8_t packed = in[10];
  LogicalScreenDescriptor& lsd = sink.lsd();
  lsd.width = le16(in, 6);
  lsd.height = le16(in, 8);
  lsd.globalColorFlag = bit(packed, 7);
  lsd.colorResolution = (packed >> 4) & 0x07;
  lsd.sortedFlag = bit(packed, 3);
  lsd.globalColorSize = packed & 0x07;
  lsd.backgroundColorIndex = in[11];
  lsd.pixelAspectRatio = in[12];
  cursor = 13;

  if (lsd.globalColorFlag) {
    if (auto error = sink.global_table(
            in, cursor, lsd.globalColorSize,
            texts::kScreenNoRed,
            texts::kScreenNoGreen,
            texts::kScreenNoBlue)) {
      return *error;
    }
  }
  return std::nullopt;
}

template <class Sink>
Status walk_blocks(Bytes8 in, std::size_t cursor, Sink& sink, ParseState& state) {
  const std::size_t n = in.size();
  for (;;) {
    if (cursor >= n) return texts::kNoIntroducer.error();
    const std::size_t at = cursor++;
    Status status;
    switch (in[at]) {
      case 0x21: {
        if (cursor >= n) return texts::kNoLabel.error();
        const std::uint8_t label = in[cursor++];
        switch (label) {
          case 0xF9:
            if (state.frames == state.limits.max_frames) return std::nullopt;
            ++state.frames;
            status = handle_graphic_control_extension(cursor, sink, in);
            state.frame_awaits_image = true;
            break;
          case 0x01: status = handle_plain_text_extension(cursor, in); break;
          case 0xFF: status = handle_application_extension(cursor, sink, in); break;
          case 0xFE: status = handle_comment_extension(cursor, sink, in); break;
          // An unknown extension is not passed over: its bytes are read as
          // introducers from the byte after the label on.
          default: break;
        }
        break;
      }
      case 0x2C:
        if (!state.frame_awaits_image) {
          if (state.frames == state.limits.max_frames) return std::nullopt;
          ++state.frames;
        }
        status = handle_image_descriptor(at, cursor, sink, state, in);
        break;
      case 0x3B: return std::nullopt;  // whatever follows the trailer is not looked at
      default: break;         // stray bytes between blocks are passed over
    }
    if (status) return *status;
  }
}

template <class Sink>
Status walk(Bytes8 in, Sink& sink, const DecodeLimits& limits) {
  std::size_t cursor = 0;
  if (auto error = walk_header(in, sink, cursor)) return error;
  ParseState state;
  state.limits = limits;
  return walk_blocks(in, cursor, sink, state);
}

// The plan's side of the walk: every field kept as the full parse keeps it,
// but each image's data only found, by its sub-block sizes, and left to be
// decompressed by whichever thread takes it.
struct PlanSink : BuildGif {
  std::vector<PlannedImage>& images;
  bool failed_in_data = false;

  Status image_data(Frame& frame, Bytes8 in, std::size_t& cursor, unsigned min_code_size) {
    PlannedImage& image = images.emplace_back();
    image.frame = gif.frames.size() - 1;
    image.data = cursor;
    image.min_code_size = min_code_size;
    if (auto error = skip_image_data(in, cursor, min_code_size, std::uint64_t{frame.im.width} * frame.im.height)) {
      failed_in_data = true;
      return error;
    }
    image.end = cursor;
    return std::nullopt;
  }
};

Result<Gif> parse(Bytes8 in, const DecodeLimits& limits) {
  Gif gif;
  BuildGif sink{gif};
  if (auto error = walk(in, sink, limits)) return std::move(*error);
  return gif;
}

}  // namespace

// No limits: the scan allocates nothing per pixel.
Status scan_blocks(std::span<const std::uint8_t> in, InfoSink& sink) {
  return walk(in, sink, DecodeLimits{});
}

PlanScan scan_plan(std::span<const std::uint8_t> in, Gif& skeleton, std::vector<PlannedImage>& images,
                   ParseState& state) {
  PlanSink sink{{skeleton}, images};
  std::size_t cursor = 0;
  PlanScan scan;
  scan.error = walk_header(in, sink, cursor);
  if (!scan.error) scan.error = walk_blocks(in, cursor, sink, state);
  scan.failed_in_data = scan.error && sink.failed_in_data;
  return scan;
}

Status resume_parse(std::span<const std::uint8_t> in, std::size_t cursor, Gif& gif,
                                  ParseState& state) {
  BuildGif sink{gif};
  return walk_blocks(in, cursor, sink, state);
}

}  // namespace detail

Status header_error(std::span<const std::uint8_t> prefix) noexcept {
  try {
    return detail::signature_error(prefix.first(std::min<std::size_t>(prefix.size(), 6)));
  } catch (const std::bad_alloc&) {
    return detail::kNoOtherMemory.error();
  }
}

Result<Gif> decode_internal(const std::uint8_t* bytes, std::size_t length, const DecodeLimits& limits) noexcept {
  try {
    return detail::parse({bytes, length}, limits);
  } catch (const std::bad_alloc&) {
    return detail::kNoOtherMemory.error();
  }
}

}  // namespace quickgif
