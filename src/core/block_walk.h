// The block walk: one forward pass over a GIF file with one cursor, the same
// for every pass that reads a whole file in memory. The full parse and the
// plan's scan (parser.cc) and the info scan (info.cc) each run it with a sink
// of their own, which decides what is kept of each block; so all give the
// same texts for the same damage. Every test is a bounds test on the input or
// a test of a signature, label or flag; no block size or terminator value is
// checked, so the tests below are exactly the ones that decide which text a
// damaged file gets.
//
// A sink has: version(), lsd(), open_frame(), last_frame(), global_table(),
// local_table(), no_local_table(), image_data(), and application_blocks() and
// comment_blocks(), which give a visitor of sub-blocks (IgnoreBlocks keeps
// nothing). Internal to the core.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "quickgif/gif.h"
#include "quickgif/texts.h"
#include "records.h"
#include "utf8.h"
#include "quickgif/walk_state.h"

namespace quickgif::detail {

using Bytes8 = std::span<const std::uint8_t>;

// A sub-block visitor that keeps nothing.
struct IgnoreBlocks {
  void operator()(std::span<const std::uint8_t>) const noexcept {}
};

// The walk's functions have internal linkage, a copy in each file that runs
// the walk, as if written there: the compiler then inlines them into that
// file's walk as it would functions of its own.
namespace {

inline Status fail(const texts::Text& text) { return text.error(); }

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
  read_graphic_control(in.data() + c, sink.open_frame().gcd);
  cursor = c + 6;
  return std::nullopt;
}

// The header block is passed over unread; one that runs past the end is
// caught by skip's first test.
inline Status handle_plain_text_extension(std::size_t& cursor, Bytes8 in) {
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
  if (p + 4 >= n) return fail(texts::kImageNoTop);
  if (p + 6 >= n) return fail(texts::kImageNoWidth);
  if (p + 8 >= n) return fail(texts::kImageNoHeight);
  if (p + 9 >= n) return fail(texts::kImageNoPackedField);
  // A failure discards the frame with the rest, so the fields land at once.
  read_image_descriptor(in.data() + p, frame.im);
  const std::uint8_t packed = in[p + 9];
  cursor = p + 10;
  if (auto over = state.add_image(frame.im)) return over;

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

// The tests on the signature and the version that need nothing but their
// own bytes.
inline Status signature_error(Bytes8 in) {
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

// The block walk, shared by the full parse (BuildGif, parser.cc), the info
// scan (InfoSink, info_scan.h) and the plan's scan (PlanSink): the same tests in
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
  LogicalScreenDescriptor& lsd = sink.lsd();
  read_screen_descriptor(in.data(), lsd);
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
            if (!state.open_frame()) return std::nullopt;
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
        if (!state.frame_awaits_image && !state.open_frame()) return std::nullopt;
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

}  // namespace

}  // namespace quickgif::detail
