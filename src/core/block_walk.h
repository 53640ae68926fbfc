// The block walk: one forward pass over a GIF file with one cursor, the one
// walk of the core. The full parse and the plan's scan (parser.cc), the info
// scan (info.cc) and the stream (stream.cc) each run it with a sink of their
// own, which decides what is kept of each block; so all give the same texts
// for the same damage. Every test is a bounds test on the input or a test of
// a signature, label or flag; no block size or terminator value is checked,
// so the tests below are exactly the ones that decide which text a damaged
// file gets.
//
// The walk is resumable. A sink whose input is still arriving (the stream)
// says so with `static constexpr bool kSuspends = true`: a bounds test that
// fails then fails with its text only once the input has ended, and before
// that suspends the walk (short_of), which the sink's caller answers with
// more bytes; the sink keeps where to go on (a block's start, with the walk's
// state as it stood there, a run of sub-blocks, an image's data), and
// walk_blocks goes back in there when it is called again. The sink's items
// (a comment, a loop count, an image's data to decompress, a frame) are
// yields of the same kind, at the end of a block. A suspension unwinds the
// walk as a failure does, with an empty Error that the sink knows for what
// it is. For every other sink the input is whole: `if constexpr` removes the
// suspensions and the resume points, and the walk is compiled as a plain
// pass.
//
// A sink has: version(), lsd(), open_frame(), last_frame(), global_table(),
// local_table() (each table's bytes are there when it is called),
// no_local_table(), image_data(), and application_blocks() and
// comment_blocks(), which give a visitor of sub-blocks (IgnoreBlocks keeps
// nothing). A suspending sink has besides: ended(), suspend(),
// restart_at(), in_sub_blocks(), resume_point(), sub_blocks_label(),
// blocks_again(), min_code_size() and block_done(). Internal to the core.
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

template <class Sink>
constexpr bool suspends = requires { requires Sink::kSuspends; };

// A bounds test that failed on the bytes there are: over a whole input,
// `text`; over an input still arriving, a suspension until the input holds
// `end` bytes (a lower bound: what the test itself needs).
template <class Sink>
Status short_of(Sink& sink, std::size_t end, const texts::Text& text) {
  if constexpr (suspends<Sink>) {
    if (!sink.ended()) return sink.suspend(end);
  }
  return fail(text);
}

// A color table of 2^(size_field+1) entries at `cursor`: a table cut by the
// end of the input fails with the text of the component where it ends (each
// table has its own three).
template <class Sink>
Status table_short(Sink& sink, Bytes8 in, std::size_t cursor, unsigned size_field, const texts::Text& no_red,
                   const texts::Text& no_green, const texts::Text& no_blue) {
  const std::size_t bytes = std::size_t(6) << size_field;
  const std::size_t there = cursor < in.size() ? in.size() - cursor : 0;
  if (there >= bytes) [[likely]] return std::nullopt;
  return short_of(sink, cursor + bytes, there % 3 == 0 ? no_red : there % 3 == 1 ? no_green : no_blue);
}

// Passes over data sub-blocks. It stops looking once the cursor reaches the
// last byte of the input, which may leave it past the end; the block loop's
// own bounds test then decides. `on_block` sees each sub-block's bytes, cut
// at the end of the input (the info scan reads comments and loop counts so).
// `label` is the extension's, where a suspended walk goes on.
template <class Sink, class OnBlock = IgnoreBlocks>
Status skip(std::size_t& cursor, Bytes8 in, Sink& sink, std::uint8_t label, OnBlock on_block = {}) {
  for (;;) {
    if constexpr (suspends<Sink>) sink.in_sub_blocks(cursor, label);
    if (cursor >= in.size()) return short_of(sink, cursor + 1, texts::kSkipNoDataSubBlocksCount);
    const std::size_t n = in[cursor++];
    if (n == 0) return std::nullopt;
    // The test after the sub-block looks at the two bytes past it: they are
    // held, or the input has ended.
    if constexpr (suspends<Sink>) {
      if (!sink.ended() && in.size() - cursor < n + 2) return sink.suspend(cursor + n + 2);
    }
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
  if (c >= n) return short_of(sink, c + 6, texts::kGceNoByteSize);
  if (c + 1 >= n) return short_of(sink, c + 6, texts::kGceNoPackedField);
  if (c + 3 >= n) return short_of(sink, c + 6, texts::kGceNoDelayTime);
  if (c + 4 >= n) {
    return short_of(sink, c + 6, texts::kGceNoTransparentColorIndex);
  }
  if (c + 5 >= n) {
    return short_of(sink, c + 6, texts::kGceNoBlockTerminator);
  }
  read_graphic_control(in.data() + c, sink.open_frame().gcd);
  cursor = c + 6;
  return std::nullopt;
}

// The header block is passed over unread; one that runs past the end is
// caught by skip's first test.
template <class Sink>
Status handle_plain_text_extension(std::size_t& cursor, Sink& sink, Bytes8 in) {
  if (cursor >= in.size()) return short_of(sink, cursor + 1, texts::kPlainTextNoBlockSize);
  cursor += 1 + std::size_t(in[cursor]);
  return skip(cursor, in, sink, 0x01);
}

template <class Sink>
Status handle_application_extension(std::size_t& cursor, Sink& sink, Bytes8 in) {
  if (cursor >= in.size()) return short_of(sink, cursor + 1, texts::kApplicationNoBlockSize);
  const std::size_t k = in[cursor++];
  if (k > in.size() - cursor) return short_of(sink, cursor + k, texts::kApplicationNoApplication);
  if (auto bad = check_utf8(in.subspan(cursor, k))) return texts::kBadApplicationPrefix.with(bad->text);
  const Bytes8 identifier = in.subspan(cursor, k);
  cursor += k;
  return skip(cursor, in, sink, 0xFF, sink.application_blocks(identifier));
}

template <class Sink>
Status handle_comment_extension(std::size_t& cursor, Sink& sink, Bytes8 in) {
  return skip(cursor, in, sink, 0xFE, sink.comment_blocks());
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

  if (p + 2 >= n) return short_of(sink, p + 10, texts::kImageNoLeft);
  if (p + 4 >= n) return short_of(sink, p + 10, texts::kImageNoTop);
  if (p + 6 >= n) return short_of(sink, p + 10, texts::kImageNoWidth);
  if (p + 8 >= n) return short_of(sink, p + 10, texts::kImageNoHeight);
  if (p + 9 >= n) return short_of(sink, p + 10, texts::kImageNoPackedField);
  // A failure discards the frame with the rest, so the fields land at once.
  read_image_descriptor(in.data() + p, frame.im);
  const std::uint8_t packed = in[p + 9];
  cursor = p + 10;
  if (auto over = state.add_image(frame.im)) return over;

  if (bit(packed, 7)) {
    if (auto cut = table_short(sink, in, cursor, packed & 0x07, texts::kImageNoRed, texts::kImageNoGreen,
                               texts::kImageNoBlue)) {
      return cut;
    }
    sink.local_table(frame, in, cursor, packed & 0x07);
  } else {
    sink.no_local_table(frame);
  }

  if (cursor >= n) return short_of(sink, cursor + 1, texts::kImageNoLzwMinimumCodeSize);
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

  // A bad signature or version fails as soon as its bytes are there.
  if (n < 3) return short_of(sink, 3, texts::kNoFileSignature);
  if (auto bad = signature_error(in.first(std::min<std::size_t>(n, 6)))) return std::move(*bad);
  if (n < 6) return short_of(sink, 6, texts::kNoFileVersion);
  sink.version().append(reinterpret_cast<const char*>(in.data()) + 3, 3);  // to the empty string a sink starts with

  if (n < 8) return short_of(sink, 13, texts::kScreenNoGifWidth);
  if (n < 10) return short_of(sink, 13, texts::kScreenNoGifHeight);
  if (n < 11) return short_of(sink, 13, texts::kScreenNoPackedField);
  if (n < 12) {
    return short_of(sink, 13, texts::kScreenNoBackgroundColorIndex);
  }
  if (n < 13) {
    return short_of(sink, 13, texts::kScreenNoPixelAspectRatio);
  }
  LogicalScreenDescriptor& lsd = sink.lsd();
  read_screen_descriptor(in.data(), lsd);
  cursor = 13;

  if (lsd.globalColorFlag) {
    if (auto cut = table_short(sink, in, cursor, lsd.globalColorSize, texts::kScreenNoRed, texts::kScreenNoGreen,
                               texts::kScreenNoBlue)) {
      return cut;
    }
    sink.global_table(in, cursor, lsd.globalColorSize);
  }
  return std::nullopt;
}

// Back into the block where a suspending sink's walk stopped, if it stopped
// inside one, from `cursor` (where the sink resumes).
template <class Sink>
Status resume_block(Bytes8 in, std::size_t& cursor, Sink& sink) {
  switch (sink.resume_point()) {
    case Resume::kSubBlocks: {
      const std::uint8_t label = sink.sub_blocks_label();
      if (label == 0x01) return skip(cursor, in, sink, label);
      return skip(cursor, in, sink, label, sink.blocks_again());
    }
    case Resume::kImageData: return sink.image_data(sink.last_frame(), in, cursor, sink.min_code_size());
    default: return std::nullopt;
  }
}

template <class Sink>
Status walk_blocks(Bytes8 in, std::size_t cursor, Sink& sink, ParseState& state) {
  const std::size_t n = in.size();
  if constexpr (suspends<Sink>) {
    if (auto status = resume_block(in, cursor, sink)) return status;
    if (auto item = sink.block_done(cursor)) return item;
  }
  for (;;) {
    if (cursor >= n) {
      if constexpr (suspends<Sink>) sink.restart_at(cursor, state);
      return short_of(sink, cursor + 1, texts::kNoIntroducer);
    }
    const std::size_t at = cursor++;
    Status status;
    switch (in[at]) {
      case 0x21: {
        // A suspension inside the block starts it again, from here and
        // with the state as it is here.
        if constexpr (suspends<Sink>) sink.restart_at(at, state);
        if (cursor >= n) return short_of(sink, cursor + 1, texts::kNoLabel);
        const std::uint8_t label = in[cursor++];
        switch (label) {
          case 0xF9:
            if (!state.open_frame()) return std::nullopt;
            status = handle_graphic_control_extension(cursor, sink, in);
            state.frame_awaits_image = true;
            break;
          case 0x01: status = handle_plain_text_extension(cursor, sink, in); break;
          case 0xFF: status = handle_application_extension(cursor, sink, in); break;
          case 0xFE: status = handle_comment_extension(cursor, sink, in); break;
          // An unknown extension is not passed over: its bytes are read as
          // introducers from the byte after the label on.
          default: break;
        }
        break;
      }
      case 0x2C:
        if constexpr (suspends<Sink>) sink.restart_at(at, state);
        if (!state.frame_awaits_image && !state.open_frame()) return std::nullopt;
        status = handle_image_descriptor(at, cursor, sink, state, in);
        break;
      case 0x3B: return std::nullopt;  // whatever follows the trailer is not looked at
      default: continue;      // stray bytes between blocks are passed over
    }
    if (status) return *status;
    // What the block completed is handed out before the next one is read.
    if constexpr (suspends<Sink>) {
      if (auto item = sink.block_done(cursor)) return item;
    }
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
