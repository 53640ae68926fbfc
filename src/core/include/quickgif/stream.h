// Decoding a GIF file as its bytes arrive: decode_internal's block walk
// (block_walk.h), fed chunks, handing out what each completes (the header, a
// comment, a loop count, a frame), in file order. Knows nothing of Node.
//
// It makes the frames that decode_internal makes of the whole file, field
// for field, and fails where decode_internal fails on the bytes it has been
// given, with the same text: the walk is the same, and each test that it
// makes against the end of the input suspends it here until enough bytes
// have arrived or the input has ended. A block cut short is read again from
// its start once more has come (a descriptor and its color table at most);
// otherwise no byte is looked at twice, except the sub-blocks that the LZW
// decoder leaves unread, which the walk reads again as introducers as
// decode_internal does.
//
// What is held: the bytes not yet consumed, which is at most one image's
// compressed data plus the chunk that completed it, and the frame being
// handed out. An image's data is decompressed in one go once its terminator
// is in, by decompress_pending(), which reads only the held bytes and
// touches nothing else but the frame and a block for its RGBA, so that it
// may run on another thread while nothing else calls in. Data that goes on
// past two bytes a pixel (more than any encoder writes) is decompressed as
// far as it is held, at doubling sizes, until the decoder stops in it: what
// follows is then read as decode_internal reads it, as blocks, and let go
// of. So no more is held than about twice what the image's decompression
// reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "quickgif/gif.h"
#include "quickgif/result.h"
#include "quickgif/walk_state.h"

namespace quickgif::texts {
struct Text;
}

namespace quickgif {

class StreamDecoder {
 public:
  enum class Event {
    kNeedInput,  // feed() more, or finish() when the source has ended
    kHeader,     // version(), lsd() and global_table() are read
    kComment,    // comment(): one comment extension's text
    kLoopCount,  // loop_count(): from a looping application extension
    kImage,      // an image's data is in: call decompress_pending()
    kFrame,      // take_frame(): the next frame, complete
    kEnd,        // the trailer: nothing follows
    kError,      // error() and error_kind(): what decode_internal gives of the same bytes
  };

  explicit StreamDecoder(const DecodeLimits& limits = {}) noexcept { walk_.limits = limits; }

  // Appends a chunk; the decoder keeps a copy of what it has not consumed.
  // Running out of memory turns the next event into kError.
  void feed(std::span<const std::uint8_t> chunk) noexcept;
  // The source has ended: no further byte comes.
  void finish() noexcept { ended_ = true; }
  bool finished() const noexcept { return ended_; }
  // After kNeedInput: how many more bytes the decoder needs at least before
  // next() can give anything else, so that a caller fed many tiny chunks can
  // gather them first. At least 1.
  std::size_t bytes_wanted() const noexcept { return wanted_; }

  // What the bytes held so far complete, one item per call. After kEnd or
  // kError it stays there. After kImage the decoder waits for
  // decompress_pending() and gives kImage again until then.
  Event next() noexcept;

  // After kImage: decompresses the image's held data and, when `rgba` is as
  // large as the frame's RGBA and the frame can be expanded, expands it
  // there (`around_cache` is Frame::expand_into's `streaming`): true when it
  // did. Touches nothing but the decoder's own held bytes, the frame being
  // made and `rgba`.
  bool decompress_pending(std::span<std::uint8_t> rgba = {}, bool around_cache = false) noexcept;
  // The pixels (width x height) of the image that kImage announced: what
  // decompressing it costs.
  std::uint64_t pending_pixels() const noexcept { return pending_pixels_; }
  // After decompress_pending(): the bytes of the index stream it made (for
  // a caller that counts memory per thread).
  std::size_t decompressed_bytes() const noexcept { return frame_.indexStream.size(); }

  const std::string& version() const noexcept { return version_; }
  const LogicalScreenDescriptor& lsd() const noexcept { return lsd_; }
  const ColorTable& global_table() const noexcept { return global_table_; }
  const std::string& comment() const noexcept { return comment_; }
  std::uint32_t loop_count() const noexcept { return loop_count_; }
  const std::string& error() const noexcept { return error_.text; }
  ErrorKind error_kind() const noexcept { return error_.kind; }
  const Error& failure() const noexcept { return error_; }
  // After kFrame: the frame and its index; the decoder lets go of it.
  Frame take_frame() noexcept { return std::move(ready_); }
  std::size_t frame_index() const noexcept { return ready_index_; }

  // Bytes held now (for the memory bound's tests).
  std::size_t held_bytes() const noexcept { return buffer_.size(); }

 private:
  // The block walk's sink (stream.cc): what the walk reads lands here.
  struct Sink;
  enum class Over { kNo, kEnd, kError };
  // What a run of sub-blocks feeds.
  enum class Blocks { kIgnore, kComment, kLoop };
  // An image's data: being found, handed out to decompress, decompressed.
  enum class Phase { kScanning, kPending, kDecompressed };

  Event fail(Error error) noexcept;
  Event fail(const texts::Text& text) noexcept;
  // Bytes available from file offset `at` on.
  std::size_t available(std::uint64_t at) const noexcept;
  const std::uint8_t* at(std::uint64_t offset) const noexcept { return buffer_.data() + (offset - base_); }
  // Lets go of the bytes before the walk's resume point once they are many.
  void compact() noexcept;
  // Hands the frame that waits for an image over as complete, if any.
  bool flush_awaiting() noexcept;
  // The trailer, or a block past maxFrames: nothing more is read.
  Event end() noexcept;
  Event step();

  // Frames and pixels so far against the limits, and whether the last frame
  // waits for its image; and the same as it was at the start of the block
  // under way, to which a suspension inside the block goes back.
  detail::ParseState walk_;
  detail::ParseState saved_;
  // Where the walk goes on, and the file offset there.
  detail::Resume resume_ = detail::Resume::kHeader;
  std::uint64_t resume_at_ = 0;
  std::uint8_t sub_blocks_label_ = 0;  // the extension whose sub-blocks go on
  bool suspended_ = false;             // the walk stopped for want of bytes
  Event item_ = Event::kNeedInput;     // or what the walk stopped to hand out

  std::vector<std::uint8_t> buffer_;
  std::uint64_t base_ = 0;     // file offset of buffer_[0]
  bool ended_ = false;
  std::size_t wanted_ = 1;
  bool out_of_memory_ = false;
  Over over_ = Over::kNo;

  std::string version_;
  LogicalScreenDescriptor lsd_;
  ColorTable global_table_;
  std::string comment_;
  std::uint32_t loop_count_ = 0;
  std::optional<std::uint32_t> found_loop_;
  Error error_;
  Blocks blocks_ = Blocks::kIgnore;

  // The image under way; its data starts at resume_at_.
  unsigned min_code_size_ = 0;
  Phase phase_ = Phase::kScanning;
  std::uint64_t scan_ = 0;      // the next sub-block size byte of an image's data
  std::uint64_t data_end_ = 0;  // and the end of what decompress_pending reads
  std::size_t data_used_ = 0;   // what decompressing it read
  // Held data at which the image is decompressed as far as it is held,
  // whether the pending decompression is such a try, and whether it ran out
  // of the held data, to be tried again on more.
  std::uint64_t try_at_ = 0;
  bool trying_ = false;
  bool retry_ = false;
  std::uint64_t pending_pixels_ = 0;
  Status pending_error_;

  // The frame being made, and the one handed out.
  Frame frame_;
  std::size_t frames_ = 0;  // frames handed out
  Frame ready_;
  std::size_t ready_index_ = 0;
};

}  // namespace quickgif
