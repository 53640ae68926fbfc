// The info scan's side of the block walk (block_walk.h), which decode_internal
// shares: what read_info keeps of each block. Internal to the core.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "quickgif/info.h"
#include "lzw.h"
#include "quickgif/texts.h"

namespace quickgif::detail {

// Appends each sub-block to one comment's bytes; without a target it keeps
// nothing.
struct CommentBlocks {
  std::string* text;
  void operator()(std::span<const std::uint8_t> block) const {
    if (text != nullptr) text->append(block.begin(), block.end());
  }
};

// Takes the loop count from the looping application extension's sub-blocks:
// sub-block id 1, then a little-endian 16-bit count. Without a target (any
// other application) it keeps nothing.
struct LoopBlocks {
  std::optional<std::uint32_t>* loop_count;
  void operator()(std::span<const std::uint8_t> block) const noexcept {
    if (loop_count != nullptr && block.size() >= 3 && block[0] == 1) {
      *loop_count = block[1] | (std::uint32_t(block[2]) << 8);
    }
  }
};

// Where a batched scan hands its frames (read_info_batches).
struct FrameBatches {
  TakeFrames take = nullptr;  // none: every frame is kept in info.frames
  void* context = nullptr;
  std::size_t size = 0;       // frames a batch, at least 1
  bool frames_only = false;   // keep no comments
};

class InfoSink {
 public:
  using Bytes8 = std::span<const std::uint8_t>;

  explicit InfoSink(GifInfo& info, FrameBatches batches = {}) noexcept : info_(info), batches_(batches) {}

  // A sink for the walk run again after `first` failed: each image's data is
  // read as far as decoding reads it (by its codes), not by its sub-block
  // sizes, and the frames that `first` handed over are not handed again.
  InfoSink(GifInfo& info, const InfoSink& first) noexcept
      : info_(info), batches_(first.batches_), taking_(first.taking_), exact_(true), given_(first.given_), skipped_(first.given_) {}

  std::string& version() noexcept { return info_.version; }
  LogicalScreenDescriptor& lsd() noexcept { return info_.lsd; }
  FrameInfo& open_frame();
  FrameInfo& last_frame() noexcept { return info_.frames.back(); }
  // The walk has found the tables whole.
  void global_table(Bytes8, std::size_t& cursor, unsigned size_field) noexcept {
    info_.globalTableSize = std::uint32_t(2) << size_field;
    cursor += 3 * std::size_t(info_.globalTableSize);
  }
  void local_table(FrameInfo& frame, Bytes8, std::size_t& cursor, unsigned size_field) noexcept {
    frame.localColorTable = true;
    frame.colorTableSize = std::uint32_t(2) << size_field;
    cursor += 3 * std::size_t(frame.colorTableSize);
  }
  void no_local_table(FrameInfo& frame) noexcept { frame.colorTableSize = info_.globalTableSize; }
  Status image_data(FrameInfo& frame, Bytes8 in, std::size_t& cursor, unsigned min_code_size) {
    frame.hasImage = true;
    const std::uint64_t pixels = std::uint64_t{frame.im.width} * frame.im.height;
    if (!exact_) return skip_image_data(in, cursor, min_code_size, pixels);
    // Where decoding stops; what it leaves is read as blocks, as
    // decode_internal reads it. From the first image where that is not the
    // terminator on, the frames may be others than the first walk's: those
    // it handed over must lie before.
    std::size_t end = cursor;
    const bool skips = !skip_image_data(in, end, min_code_size, pixels);
    if (auto error = find_data_end(in, cursor, min_code_size, pixels)) return error;
    if ((!skips || (cursor != end && cursor + 1 != end)) && handed_ + info_.frames.size() < skipped_) {
      unsure_ = true;
      return texts::kNoMemoryInReadInfo.error();  // never shown: scan() gives the first walk's failure
    }
    return std::nullopt;
  }
  LoopBlocks application_blocks(Bytes8 identifier) noexcept;
  CommentBlocks comment_blocks();
  // Once the walk is done: hands over the frames still held, and says how
  // many frames there were in all.
  std::size_t finish();
  // After an exact walk failed: whether it failed only because frames
  // already handed over may not be its own.
  bool unsure() const noexcept { return unsure_; }

 private:
  void hand_over();

  GifInfo& info_;
  FrameBatches batches_;
  std::size_t handed_ = 0;  // frames handed over, or counted once `take` declined
  bool taking_ = true;
  bool exact_ = false;
  std::size_t given_ = 0;    // frames given to `take`, by this walk and the one before
  std::size_t skipped_ = 0;  // the leading frames that the walk before gave
  bool unsure_ = false;
};

// The block walk of decode_internal, with `sink` keeping what it reads
// (info.cc).
Status scan_blocks(std::span<const std::uint8_t> in, InfoSink& sink);

}  // namespace quickgif::detail

