// StreamDecoder: decode_internal's block walk (block_walk.h) as a state
// machine over a growing input. Each step makes the tests that the walk
// makes, in its order and with its texts; a test that the walk makes
// against the end of the input waits until the bytes it needs are held or
// the source has ended, and in the second case the held bytes are the whole
// input, so that it decides as the walk does on the same bytes.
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
#include <cstring>
#include <new>
#include <string_view>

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

using detail::bit;
using detail::le16;

// The text of a color table cut by the end of the input: that of the
// component where it ends.
const texts::Text& cut_table_text(std::size_t left, const texts::Text& no_red, const texts::Text& no_green,
                                  const texts::Text& no_blue) noexcept {
  return left % 3 == 0 ? no_red : left % 3 == 1 ? no_green : no_blue;
}

ColorTable read_table(const std::uint8_t* p, std::size_t entries) {
  std::vector<Color> colors(entries);
  for (Color& c : colors) {
    c = Color{p[0], p[1], p[2]};
    p += 3;
  }
  return ColorTable(std::move(colors));
}

}  // namespace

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
  if (state_ == State::kImageData && pending_ready_) return;
  const std::uint64_t end = base_ + buffer_.size();
  const std::size_t drop = static_cast<std::size_t>(std::min(cursor_, end) - base_);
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
  state_ = State::kError;
  buffer_ = {};
  return Event::kError;
}

StreamDecoder::Event StreamDecoder::fail(const texts::Text& text) noexcept {
  try {
    return fail(text.error());
  } catch (const std::bad_alloc&) {
    error_.kind = text.kind;
    state_ = State::kError;
    return Event::kError;
  }
}

StreamDecoder::Event StreamDecoder::need(std::uint64_t end) noexcept {
  const std::uint64_t held = base_ + buffer_.size();
  wanted_ = end > held ? static_cast<std::size_t>(std::min<std::uint64_t>(end - held, SIZE_MAX)) : 1;
  return Event::kNeedInput;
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
  state_ = State::kEnd;
  buffer_ = {};
  base_ = cursor_;
  return flush_awaiting() ? Event::kFrame : Event::kEnd;
}

StreamDecoder::Event StreamDecoder::next() noexcept {
  if (out_of_memory_ && state_ != State::kError) return fail(texts::kNoMemoryInDecode);
  try {
    return step();
  } catch (const std::bad_alloc&) {
    return fail(texts::kNoMemoryInDecode);
  }
}

StreamDecoder::Event StreamDecoder::step() {
  using E = Event;
  for (;;) {
    switch (state_) {
      case State::kHeader: {
        const std::size_t n = available(0);
        const std::uint8_t* in = at(0);
        if (!ended_ && n < 13) {
          // A bad signature or version fails as soon as its bytes are in.
          if (auto bad = header_error({in, std::min<std::size_t>(n, 6)})) return fail(std::move(*bad));
          // The signature and the version are tested as soon as they are in.
          return need(n < 3 ? 3 : n < 6 ? 6 : 13);
        }
        if (n < 3) return fail(texts::kNoFileSignature);
        if (auto bad = header_error({in, std::min<std::size_t>(n, 6)})) return fail(std::move(*bad));
        if (n < 6) return fail(texts::kNoFileVersion);
        if (n < 8) return fail(texts::kScreenNoGifWidth);
        if (n < 10) return fail(texts::kScreenNoGifHeight);
        if (n < 11) return fail(texts::kScreenNoPackedField);
        if (n < 12) return fail(texts::kScreenNoBackgroundColorIndex);
        if (n < 13) return fail(texts::kScreenNoPixelAspectRatio);
        version_.assign(reinterpret_cast<const char*>(in) + 3, 3);
        detail::read_screen_descriptor(in, lsd_);
        cursor_ = 13;
        if (lsd_.globalColorFlag) {
          state_ = State::kGlobalTable;
          continue;
        }
        state_ = State::kBlock;
        return E::kHeader;
      }

      case State::kGlobalTable:
      case State::kLocalTable: {
        const bool global = state_ == State::kGlobalTable;
        const std::size_t entries = std::size_t(2) << (global ? lsd_.globalColorSize : (packed_ & 0x07));
        const std::size_t left = available(cursor_);
        if (left < 3 * entries) {
          if (!ended_) return need(cursor_ + 3 * entries);
          return fail(global ? cut_table_text(left, texts::kScreenNoRed, texts::kScreenNoGreen, texts::kScreenNoBlue)
                             : cut_table_text(left, texts::kImageNoRed, texts::kImageNoGreen, texts::kImageNoBlue));
        }
        ColorTable table = read_table(at(cursor_), entries);
        cursor_ += 3 * entries;
        if (global) {
          global_table_ = std::move(table);
          state_ = State::kBlock;
          return E::kHeader;
        }
        frame_.colorTable = std::move(table);
        state_ = State::kCodeSize;
        continue;
      }

      case State::kBlock: {
        // Stray bytes between blocks are passed over a run at a time.
        const std::size_t n = available(cursor_);
        if (n == 0) {
          if (!ended_) return need(cursor_ + 1);
          return fail(texts::kNoIntroducer);
        }
        const std::uint8_t* p = at(cursor_);
        std::size_t k = 0;
        while (k < n && p[k] != 0x21 && p[k] != 0x2C && p[k] != 0x3B) ++k;
        cursor_ += k;
        if (k == n) continue;
        const std::uint8_t introducer = p[k];
        ++cursor_;
        if (introducer == 0x21) {
          state_ = State::kLabel;
        } else if (introducer == 0x2C) {
          // An image fills the frame that an extension opened for it; any
          // other image opens a frame of its own (block_walk.h).
          if (!walk_.frame_awaits_image && !walk_.open_frame()) return end();
          block_start_ = cursor_ - 1;
          state_ = State::kImageDescriptor;
        } else {
          // Whatever follows the trailer is not looked at.
          return end();
        }
        continue;
      }

      case State::kLabel: {
        if (available(cursor_) == 0) {
          if (!ended_) return need(cursor_ + 1);
          return fail(texts::kNoLabel);
        }
        const std::uint8_t label = *at(cursor_);
        ++cursor_;
        switch (label) {
          case 0xF9:
            if (!walk_.open_frame()) return end();
            state_ = State::kGraphicControl;
            break;
          case 0x01: state_ = State::kPlainText; break;
          case 0xFF: state_ = State::kApplication; break;
          case 0xFE:
            comment_.clear();
            blocks_ = Blocks::kComment;
            state_ = State::kSubBlocks;
            break;
          // An unknown extension is not passed over: its bytes are read as
          // introducers from the byte after the label on.
          default: state_ = State::kBlock; break;
        }
        continue;
      }

      case State::kGraphicControl: {
        // Always six bytes after the label, whatever byte_size says.
        const std::size_t n = available(cursor_);
        if (n < 6) {
          if (!ended_) return need(cursor_ + 6);
          if (n == 0) return fail(texts::kGceNoByteSize);
          if (n < 2) return fail(texts::kGceNoPackedField);
          if (n < 4) return fail(texts::kGceNoDelayTime);
          if (n < 5) return fail(texts::kGceNoTransparentColorIndex);
          return fail(texts::kGceNoBlockTerminator);
        }
        const std::uint8_t* p = at(cursor_);
        const bool flushed = flush_awaiting();
        detail::read_graphic_control(p, frame_.gcd);
        walk_.frame_awaits_image = true;
        cursor_ += 6;
        state_ = State::kBlock;
        if (flushed) return E::kFrame;
        continue;
      }

      case State::kPlainText: {
        // The header block is passed over unread.
        if (available(cursor_) == 0) {
          if (!ended_) return need(cursor_ + 1);
          return fail(texts::kPlainTextNoBlockSize);
        }
        cursor_ += 1 + std::size_t(*at(cursor_));
        blocks_ = Blocks::kIgnore;
        state_ = State::kSubBlocks;
        continue;
      }

      case State::kApplication: {
        const std::size_t n = available(cursor_);
        if (n == 0) {
          if (!ended_) return need(cursor_ + 1);
          return fail(texts::kApplicationNoBlockSize);
        }
        const std::size_t k = *at(cursor_);
        if (k > n - 1) {
          if (!ended_) return need(cursor_ + 1 + k);
          return fail(texts::kApplicationNoApplication);
        }
        const std::span<const std::uint8_t> identifier(at(cursor_ + 1), k);
        if (auto bad = detail::check_utf8(identifier)) return fail(texts::kBadApplicationPrefix.with(bad->text));
        const std::string_view name(reinterpret_cast<const char*>(identifier.data()), k);
        blocks_ = name == "NETSCAPE2.0" || name == "ANIMEXTS1.0" ? Blocks::kLoop : Blocks::kIgnore;
        found_loop_.reset();
        cursor_ += 1 + k;
        state_ = State::kSubBlocks;
        continue;
      }

      case State::kSubBlocks: {
        // The walk's skip: after each sub-block it stops once at most one
        // byte of the input is left, so that needs the two bytes after it,
        // or the end of the source.
        const std::size_t n = available(cursor_);
        if (n == 0) {
          if (!ended_) return need(cursor_ + 1);
          return fail(texts::kSkipNoDataSubBlocksCount);
        }
        const std::size_t size = *at(cursor_);
        bool done = size == 0;
        if (!done) {
          if (!ended_ && n < size + 3) return need(cursor_ + size + 3);
          const std::span<const std::uint8_t> block(at(cursor_ + 1), std::min(size, n - 1));
          if (blocks_ == Blocks::kComment) {
            comment_.append(reinterpret_cast<const char*>(block.data()), block.size());
          } else if (blocks_ == Blocks::kLoop && block.size() >= 3 && block[0] == 1) {
            found_loop_ = le16(block.data() + 1);
          }
          cursor_ += 1 + size;
          done = ended_ && available(cursor_) <= 1;
        } else {
          ++cursor_;
        }
        if (!done) continue;
        state_ = State::kBlock;
        if (blocks_ == Blocks::kComment) {
          comment_ = detail::to_valid_utf8({reinterpret_cast<const std::uint8_t*>(comment_.data()), comment_.size()});
          return E::kComment;
        }
        if (blocks_ == Blocks::kLoop && found_loop_) {
          loop_count_ = *found_loop_;
          return E::kLoopCount;
        }
        continue;
      }

      case State::kImageDescriptor: {
        const std::size_t n = available(block_start_);
        if (n < 10) {
          if (!ended_) return need(block_start_ + 10);
          if (n <= 2) return fail(texts::kImageNoLeft);
          if (n <= 4) return fail(texts::kImageNoTop);
          if (n <= 6) return fail(texts::kImageNoWidth);
          if (n <= 8) return fail(texts::kImageNoHeight);
          return fail(texts::kImageNoPackedField);
        }
        if (!walk_.frame_awaits_image) frame_ = Frame{};
        walk_.frame_awaits_image = false;
        const std::uint8_t* p = at(block_start_);
        ImageDescriptor& im = frame_.im;
        detail::read_image_descriptor(p, im);
        packed_ = p[9];
        cursor_ = block_start_ + 10;
        if (auto over = walk_.add_image(im)) return fail(std::move(*over));
        if (bit(packed_, 7)) {
          state_ = State::kLocalTable;
        } else {
          frame_.colorTable = global_table_;
          state_ = State::kCodeSize;
        }
        continue;
      }

      case State::kCodeSize: {
        if (available(cursor_) == 0) {
          if (!ended_) return need(cursor_ + 1);
          return fail(texts::kImageNoLzwMinimumCodeSize);
        }
        min_code_size_ = *at(cursor_);
        ++cursor_;
        scan_ = cursor_;
        pending_pixels_ = std::uint64_t{frame_.im.width} * frame_.im.height;
        pending_ready_ = false;
        try_at_ = std::max(kFirstTry, 2 * pending_pixels_);
        state_ = State::kImageData;
        continue;
      }

      case State::kImageData: {
        if (pending_ready_) return E::kImage;
        // Whole sub-blocks up to scan_ are held: past try_at_ of them they are
        // decompressed as far as they go.
        const auto try_or_need = [&](std::uint64_t end) {
          if (scan_ - cursor_ < try_at_) return need(end);
          data_end_ = scan_;
          trying_ = true;
          pending_ready_ = true;
          return E::kImage;
        };
        // Without pixels, or with a code size that fails, no data is read.
        if (pending_pixels_ != 0 && min_code_size_ < 12) {
          for (;;) {
            const std::size_t n = available(scan_);
            if (n == 0) {
              if (!ended_) return try_or_need(scan_ + 1);
              scan_ = base_ + buffer_.size();
              break;
            }
            const std::uint8_t* p = at(scan_);
            // Full sub-blocks, most of them, a step each.
            std::size_t k = 0;
            while (n - k > 256 && p[k] == 255) k += 256;
            scan_ += k;
            const std::size_t size = p[k];
            if (size == 0) {
              ++scan_;
              break;
            }
            if (size > n - k - 1) {
              // The sub-block, and the size byte after it.
              if (!ended_) return try_or_need(scan_ + 1 + size + 1);
              scan_ = base_ + buffer_.size();  // the decoder reads what there is
              break;
            }
            scan_ += 1 + size;
          }
        }
        data_end_ = std::min<std::uint64_t>(std::max(scan_, cursor_), base_ + buffer_.size());
        trying_ = false;
        pending_ready_ = true;
        return E::kImage;
      }

      case State::kDecompressed: {
        if (pending_error_) {
          Error error = std::move(*pending_error_);
          pending_error_.reset();
          return fail(std::move(error));
        }
        ready_ = std::move(frame_);
        frame_ = Frame{};
        ready_index_ = frames_++;
        state_ = State::kBlock;
        return E::kFrame;
      }

      case State::kEnd: return E::kEnd;
      case State::kError: return E::kError;
    }
  }
}

void StreamDecoder::decompress_pending() noexcept {
  if (state_ != State::kImageData || !pending_ready_) return;
  const std::size_t length = static_cast<std::size_t>(data_end_ - std::min(cursor_, data_end_));
  const std::span<const std::uint8_t> data(length == 0 ? nullptr : at(cursor_), length);
  std::size_t used = 0;
  const ImageDescriptor& im = frame_.im;
  auto stream = detail::decompress_image(data, used, min_code_size_,
                                         detail::ImageShape{im.width, im.height, im.interlaceFlag});
  pending_ready_ = false;
  if (trying_ && !stream && stream.error() == texts::kImageNoDataSubBlocksCount.text) {
    // It ran out of the held sub-blocks: it reads on past them. The next
    // try waits for twice as much.
    trying_ = false;
    try_at_ *= 2;
    return;
  }
  if (!stream) {
    pending_error_ = std::move(stream.failure());
  } else {
    try {
      frame_.indexStream = IndexStream(std::move(*stream));
    } catch (const std::bad_alloc&) {
      pending_error_ = texts::kNoMemoryForIndexStream.error();
    }
    cursor_ += used;
  }
  state_ = State::kDecompressed;
}

}  // namespace quickgif
