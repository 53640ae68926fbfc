// read_info: the block walk of decode_internal (block_walk.h) with a sink that
// keeps the fields and passes over each image's data by its sub-block sizes.
//
// Where the two could differ, and how they are made not to. decode_internal's
// LZW decoder stops at the end code, or once the image is full, and the
// block loop reads whatever sub-blocks are left as block introducers: the
// size byte and data of each are stray bytes there, unless one of them
// happens to be 0x21, 0x2C or 0x3B and starts an extension, an image or the
// trailer. Passing over the data by its sub-block sizes, as giflib does after
// an image's last row, cannot know where decoding stops; finding it means
// taking every code (find_data_end, lzw.cc), a hundred times the cost of the
// pass. So the pass goes by sizes, and a walk that fails is run again with
// each image's data read exactly as far as decoding reads it: every file
// that fails, cut short or damaged, fails with decode_internal's text (or
// decodes, as decode_internal decodes it); frames already handed over in
// batches are not handed again, which the second walk checks it may do.
// What is left: a file that the pass by sizes reads to its end while
// leftover sub-blocks hold a block start that the decoder reads, so that the
// two count different frames (see test/core/info_test.cc; doc/info.md).
#include "quickgif/info.h"
#include "quickgif/texts.h"

#include <algorithm>
#include <new>

#include "block_walk.h"
#include "info_scan.h"
#include "lzw.h"
#include "utf8.h"

namespace quickgif {
namespace detail {

// Never inlined: inlined into the walk, the vector's growth is compiled into
// string instructions that slow the scan of a file of many frames. A batched
// scan hands the held frames over when a new one opens, so that the frames
// handed over are never touched again (the walk fills the last frame only).
[[gnu::noinline]] FrameInfo& InfoSink::open_frame() {
  if (batches_.take != nullptr && info_.frames.size() == batches_.size) hand_over();
  return info_.frames.emplace_back();
}

void InfoSink::hand_over() {
  const std::size_t count = info_.frames.size();
  // Frames that a walk before this one gave are not given again.
  const std::size_t from = given_ > handed_ ? std::min(given_ - handed_, count) : 0;
  if (taking_ && from < count) {
    taking_ = batches_.take(batches_.context, info_.frames.data() + from, count - from);
    given_ = handed_ + count;
  }
  handed_ += count;
  info_.frames.clear();
}

std::size_t InfoSink::finish() {
  if (batches_.take != nullptr) hand_over();
  return handed_ + info_.frames.size();
}

LoopBlocks InfoSink::application_blocks(Bytes8 identifier) noexcept {
  const std::string_view name(reinterpret_cast<const char*>(identifier.data()), identifier.size());
  const bool loops = name == "NETSCAPE2.0" || name == "ANIMEXTS1.0";
  return LoopBlocks{loops ? &info_.loopCount : nullptr};
}

CommentBlocks InfoSink::comment_blocks() {
  return CommentBlocks{batches_.frames_only ? nullptr : &info_.comments.emplace_back()};
}

// No limits: the scan allocates nothing per pixel.
std::optional<Error> scan_blocks(std::span<const std::uint8_t> in, InfoSink& sink) {
  return walk(in, sink, DecodeLimits{});
}

}  // namespace detail

namespace {

Result<GifInfo> scan(const std::uint8_t* bytes, std::size_t length, detail::FrameBatches batches,
                     std::size_t* frame_count) {
  GifInfo info;
  // Room for the frames of a typical animation of this size (a kilobyte
  // or more a frame), so that a file of hundreds of frames is not copied
  // over and over as they come; at most 180 KB of room that goes unused.
  // A batched scan holds one batch at a time.
  std::size_t room = std::min<std::size_t>(length / 1024, 4096);
  if (batches.take != nullptr) room = std::min(room, batches.size);
  info.frames.reserve(room);
  detail::InfoSink sink(info, batches);
  std::size_t frames = 0;
  if (auto error = detail::scan_blocks({bytes, length}, sink)) {
    // Passing over image data by its sub-block sizes finds the structure of
    // any file that decodes; where it fails, the decoder may have stopped
    // inside an image (at an end code, or full) and read the rest as
    // blocks. The walk is run again reading each image's data exactly as
    // far as decoding does, so that the failure, or the frames, are
    // decode_internal's. Only while no frame has been handed over.
    GifInfo exact;
    detail::InfoSink again(exact, sink);
    if (auto failure = detail::scan_blocks({bytes, length}, again)) {
      return std::move(again.unsure() ? *error : *failure);
    }
    info = std::move(exact);
    frames = again.finish();
  } else {
    frames = sink.finish();
  }
  if (frame_count != nullptr) *frame_count = frames;
  // Joined first, then made well-formed: a character may span sub-blocks.
  for (std::string& comment : info.comments) {
    comment = detail::to_valid_utf8({reinterpret_cast<const std::uint8_t*>(comment.data()), comment.size()});
  }
  return info;
}

}  // namespace

Result<GifInfo> read_info(const std::uint8_t* bytes, std::size_t length) noexcept {
  try {
    return scan(bytes, length, {}, nullptr);
  } catch (const std::bad_alloc&) {
    return texts::kNoMemoryInReadInfo.error();
  }
}

Result<GifInfo> read_info_batches(const std::uint8_t* bytes, std::size_t length, std::size_t batch,
                                  TakeFrames take, void* context, bool frames_only,
                                  std::size_t& frame_count) noexcept {
  frame_count = 0;
  try {
    return scan(bytes, length, detail::FrameBatches{take, context, std::max<std::size_t>(batch, 1), frames_only},
                &frame_count);
  } catch (const std::bad_alloc&) {
    return texts::kNoMemoryInReadInfo.error();
  }
}

}  // namespace quickgif
