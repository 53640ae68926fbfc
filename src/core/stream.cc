// StreamDecoder: the block walk (block_walk.h) run over a growing input. The
// walk's sink here suspends it where a test against the end of the input
// fails before the source has ended, and the walk goes on from there when
// more bytes are held; once the source has ended, the held bytes are the
// whole input, and the walk decides as it does over a whole file.
//
// An image's data is held until its terminator, found by the sub-block
// sizes alone (a step of 256 bytes a full sub-block), and then decompressed
// in one go by decompress_image over the held bytes: every sub-block up to
// the terminator is whole there, so the decoder sees what it would see in
// the whole file, and so stops where it would. Resuming the decoder at each
// chunk instead would save holding one image's compressed data but costs a
// test per code for the end of a chunk; see doc/stream.md for the figures.
// Data that runs on past two bytes a pixel is tried as far as it is held
// instead (whole sub-blocks only): a decoder that stops inside them stops
// where it would in the whole file, and one that runs out of them is tried
// again on twice as much.
#include "quickgif/stream.h"

#include <algorithm>
#include <new>
#include <string_view>

#include "block_walk.h"
#include "lzw.h"
#include "quickgif/texts.h"
#include "records.h"
#include "utf8.h"

namespace quickgif {

namespace {

// Consumed bytes are let go of once they are this many and at least half of
// what is held: each byte is moved at most once more on average.
constexpr std::size_t kCompactAt = std::size_t(4) << 10;

// The least held data of one image that is tried before its terminator is in.
constexpr std::uint64_t kFirstTry = std::uint64_t(256) << 10;

using detail::Bytes8;
using detail::Resume;

ColorTable read_table(const std::uint8_t* p, std::size_t entries) {
  std::vector<Color> colors(entries);
  for (Color& c : colors) {
    c = Color{p[0], p[1], p[2]};
    p += 3;
  }
  return ColorTable(std::move(colors));
}

// A suspension or a yield: the walk unwinds as from a failure, and the
// decoder knows it for what it is by suspended_ and item_.
Status stop() { return Error{}; }

}  // namespace

// The stream's side of the walk, over the held bytes (offsets from buffer_[0]).
struct StreamDecoder::Sink {
  static constexpr bool kSuspends = true;
  StreamDecoder& d;

  // The sub-blocks of a comment, or of a looping application extension.
  struct SubBlocks {
    StreamDecoder* d;
    void operator()(std::span<const std::uint8_t> block) const {
      if (d->blocks_ == Blocks::kComment) {
        d->comment_.append(reinterpret_cast<const char*>(block.data()), block.size());
      } else if (d->blocks_ == Blocks::kLoop && block.size() >= 3 && block[0] == 1) {
        d->found_loop_ = detail::le16(block.data() + 1);
      }
    }
  };

  bool ended() const noexcept { return d.ended_; }
  Status suspend(std::size_t end) {
    d.suspended_ = true;
    d.wanted_ = end > d.buffer_.size() ? end - d.buffer_.size() : 1;
    return stop();
  }
  void restart_at(std::size_t at, const detail::ParseState& state) noexcept {
    d.resume_ = Resume::kBlock;
    d.resume_at_ = d.base_ + at;
    d.saved_ = state;
  }
  void in_sub_blocks(std::size_t cursor, std::uint8_t label) noexcept {
    d.resume_ = Resume::kSubBlocks;
    d.resume_at_ = d.base_ + cursor;
    d.sub_blocks_label_ = label;
  }
  Resume resume_point() const noexcept { return d.resume_; }
  std::uint8_t sub_blocks_label() const noexcept { return d.sub_blocks_label_; }
  SubBlocks blocks_again() noexcept { return {&d}; }
  unsigned min_code_size() const noexcept { return d.min_code_size_; }

  // After a block: what it completed is handed out, and the walk goes on
  // after it.
  Status block_done(std::size_t cursor) {
    if (d.blocks_ == Blocks::kComment) {
      d.comment_ = detail::to_valid_utf8({reinterpret_cast<const std::uint8_t*>(d.comment_.data()), d.comment_.size()});
      d.item_ = Event::kComment;
    } else if (d.blocks_ == Blocks::kLoop && d.found_loop_) {
      d.loop_count_ = *d.found_loop_;
      d.item_ = Event::kLoopCount;
    }
    d.blocks_ = Blocks::kIgnore;
    if (d.item_ == Event::kNeedInput) return std::nullopt;
    d.resume_ = Resume::kBlock;
    d.resume_at_ = d.base_ + cursor;
    return stop();
  }

  // The header is read again from the start while it is cut.
  std::string& version() noexcept {
    d.version_.clear();
    return d.version_;
  }
  LogicalScreenDescriptor& lsd() noexcept { return d.lsd_; }
  // A graphic control extension completes the frame that an extension
  // before it opened (block_walk.h calls this for an image only when no
  // frame waits for one).
  Frame& open_frame() noexcept {
    if (d.flush_awaiting()) d.item_ = Event::kFrame;
    d.frame_ = Frame{};
    return d.frame_;
  }
  Frame& last_frame() noexcept { return d.frame_; }
  void global_table(Bytes8 in, std::size_t& cursor, unsigned size_field) {
    const std::size_t entries = std::size_t(2) << size_field;
    d.global_table_ = read_table(in.data() + cursor, entries);
    cursor += 3 * entries;
  }
  void local_table(Frame& frame, Bytes8 in, std::size_t& cursor, unsigned size_field) {
    const std::size_t entries = std::size_t(2) << size_field;
    frame.colorTable = read_table(in.data() + cursor, entries);
    cursor += 3 * entries;
  }
  void no_local_table(Frame& frame) noexcept { frame.colorTable = d.global_table_; }
  SubBlocks application_blocks(Bytes8 identifier) noexcept {
    const std::string_view name(reinterpret_cast<const char*>(identifier.data()), identifier.size());
    d.blocks_ = name == "NETSCAPE2.0" || name == "ANIMEXTS1.0" ? Blocks::kLoop : Blocks::kIgnore;
    d.found_loop_.reset();
    return {&d};
  }
  SubBlocks comment_blocks() noexcept {
    d.comment_.clear();
    d.blocks_ = Blocks::kComment;
    return {&d};
  }
  Status image_data(Frame& frame, Bytes8 in, std::size_t& cursor, unsigned min_code_size);
};

// Found as far as whole sub-blocks are held; handed out to decompress once
// its terminator is in (or the source has ended), or once more than try_at_
// is held; taken up again once decompressed.
Status StreamDecoder::Sink::image_data(Frame& frame, Bytes8 in, std::size_t& cursor, unsigned min_code_size) {
  if (d.resume_ != Resume::kImageData) {
    d.resume_ = Resume::kImageData;
    d.resume_at_ = d.base_ + cursor;
    d.min_code_size_ = min_code_size;
    d.scan_ = d.resume_at_;
    d.pending_pixels_ = std::uint64_t{frame.im.width} * frame.im.height;
    d.phase_ = Phase::kScanning;
    d.try_at_ = std::max(kFirstTry, 2 * d.pending_pixels_);
  }
  switch (d.phase_) {
    case Phase::kPending: d.item_ = Event::kImage; return stop();
    case Phase::kDecompressed:
      d.phase_ = Phase::kScanning;
      if (d.pending_error_) {
        Error error = std::move(*d.pending_error_);
        d.pending_error_.reset();
        return error;
      }
      if (d.retry_) break;
      cursor = static_cast<std::size_t>(d.resume_at_ + d.data_used_ - d.base_);
      d.ready_ = std::move(d.frame_);
      d.frame_ = Frame{};
      d.ready_index_ = d.frames_++;
      d.item_ = Event::kFrame;
      return std::nullopt;
    case Phase::kScanning: break;
  }
  const std::uint64_t end = d.base_ + in.size();
  const auto hand_out = [&](bool trying) {
    d.trying_ = trying;
    d.phase_ = Phase::kPending;
    d.item_ = Event::kImage;
    return stop();
  };
  // Whole sub-blocks up to scan_ are held: past try_at_ of them they are
  // decompressed as far as they go.
  const auto try_or_wait = [&](std::uint64_t want) {
    if (d.scan_ - d.resume_at_ < d.try_at_) return suspend(static_cast<std::size_t>(want - d.base_));
    d.data_end_ = d.scan_;
    return hand_out(true);
  };
  // Without pixels, or with a code size that fails, no data is read.
  if (d.pending_pixels_ != 0 && d.min_code_size_ < 12) {
    for (;;) {
      const std::size_t n = d.available(d.scan_);
      if (n == 0) {
        if (!d.ended_) return try_or_wait(d.scan_ + 1);
        d.scan_ = end;
        break;
      }
      const std::uint8_t* p = d.at(d.scan_);
      // Full sub-blocks, most of them, a step each.
      std::size_t k = 0;
      while (n - k > 256 && p[k] == 255) k += 256;
      d.scan_ += k;
      const std::size_t size = p[k];
      if (size == 0) {
        ++d.scan_;
        break;
      }
      if (size > n - k - 1) {
        // The sub-block, and the size byte after it.
        if (!d.ended_) return try_or_wait(d.scan_ + 1 + size + 1);
        d.scan_ = end;  // the decoder reads what there is
        break;
      }
      d.scan_ += 1 + size;
    }
  }
  d.data_end_ = std::min<std::uint64_t>(std::max(d.scan_, d.resume_at_), end);
  return hand_out(false);
}

void StreamDecoder::feed(std::span<const std::uint8_t> chunk) noexcept {
  if (chunk.empty() || ended_) return;
  try {
    compact();
    buffer_.insert(buffer_.end(), chunk.begin(), chunk.end());
  } catch (const std::bad_alloc&) {
    out_of_memory_ = true;
  }
}

void StreamDecoder::compact() noexcept {
  // Never while an image's data waits to be decompressed: it is read in place.
  if (resume_ == Resume::kImageData && phase_ == Phase::kPending) return;
  const std::uint64_t end = base_ + buffer_.size();
  const std::size_t drop = static_cast<std::size_t>(std::min(resume_at_, end) - base_);
  if (drop == buffer_.size()) {
    buffer_.clear();
  } else if (drop >= kCompactAt && drop >= buffer_.size() / 2) {
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(drop));
  } else {
    return;
  }
  base_ += drop;
}

std::size_t StreamDecoder::available(std::uint64_t offset) const noexcept {
  const std::uint64_t end = base_ + buffer_.size();
  return offset >= end ? 0 : static_cast<std::size_t>(end - offset);
}

StreamDecoder::Event StreamDecoder::fail(Error error) noexcept {
  error_ = std::move(error);
  over_ = Over::kError;
  buffer_ = {};
  return Event::kError;
}

StreamDecoder::Event StreamDecoder::fail(const texts::Text& text) noexcept {
  try {
    return fail(text.error());
  } catch (const std::bad_alloc&) {
    error_.kind = text.kind;
    over_ = Over::kError;
    return Event::kError;
  }
}

bool StreamDecoder::flush_awaiting() noexcept {
  if (!walk_.frame_awaits_image) return false;
  walk_.frame_awaits_image = false;
  ready_ = std::move(frame_);
  frame_ = Frame{};
  ready_index_ = frames_++;
  return true;
}

StreamDecoder::Event StreamDecoder::end() noexcept {
  over_ = Over::kEnd;
  buffer_ = {};
  base_ = resume_at_;
  return flush_awaiting() ? Event::kFrame : Event::kEnd;
}

StreamDecoder::Event StreamDecoder::next() noexcept {
  if (out_of_memory_ && over_ != Over::kError) return fail(texts::kNoMemoryInDecode);
  try {
    return step();
  } catch (const std::bad_alloc&) {
    return fail(texts::kNoMemoryInDecode);
  }
}

StreamDecoder::Event StreamDecoder::step() {
  if (over_ == Over::kEnd) return Event::kEnd;
  if (over_ == Over::kError) return Event::kError;
  Sink sink{*this};
  const Bytes8 in(buffer_.data(), buffer_.size());
  std::size_t cursor = static_cast<std::size_t>(resume_at_ - base_);
  Status status;
  if (resume_ == Resume::kHeader) {
    status = detail::walk_header(in, sink, cursor);
    if (!status) {
      resume_ = Resume::kBlock;
      resume_at_ = base_ + cursor;
      return Event::kHeader;
    }
  } else {
    status = detail::walk_blocks(in, cursor, sink, walk_);
    if (!status) return end();
  }
  if (suspended_) {
    // Once the walk has unwound: it may have set the state on its way out.
    suspended_ = false;
    if (resume_ == Resume::kBlock) walk_ = saved_;
    return Event::kNeedInput;
  }
  if (item_ != Event::kNeedInput) {
    const Event item = item_;
    item_ = Event::kNeedInput;
    return item;
  }
  return fail(std::move(*status));
}

bool StreamDecoder::decompress_pending(std::span<std::uint8_t> rgba, bool around_cache) noexcept {
  if (resume_ != Resume::kImageData || phase_ != Phase::kPending) return false;
  const std::size_t length = static_cast<std::size_t>(data_end_ - std::min(resume_at_, data_end_));
  const std::span<const std::uint8_t> data(length == 0 ? nullptr : at(resume_at_), length);
  std::size_t used = 0;
  const ImageDescriptor& im = frame_.im;
  auto stream = detail::decompress_image(data, used, min_code_size_,
                                         detail::ImageShape{im.width, im.height, im.interlaceFlag});
  phase_ = Phase::kDecompressed;
  retry_ = false;
  if (trying_ && !stream && stream.error() == texts::kImageNoDataSubBlocksCount.text) {
    // It ran out of the held sub-blocks: it reads on past them. The next
    // try waits for twice as much.
    retry_ = true;
    try_at_ *= 2;
    return false;
  }
  if (!stream) {
    pending_error_ = std::move(stream.failure());
    return false;
  }
  try {
    frame_.indexStream = IndexStream(std::move(*stream));
  } catch (const std::bad_alloc&) {
    pending_error_ = texts::kNoMemoryForIndexStream.error();
  }
  data_used_ = used;
  if (rgba.empty() || frame_.rgba_size() != rgba.size() || frame_.expansion_error()) return false;
  frame_.expand_into(rgba.data(), around_cache);
  return true;
}

}  // namespace quickgif
