// read_info: the block walk of decode_internal (parser.cc) with a sink that
// keeps the fields and passes over each image's data by its sub-block sizes.
//
// Where the two can differ. decode_internal's LZW decoder stops at the end
// code, or once the image is full, and the block loop reads whatever
// sub-blocks are left as block introducers: the size byte and data of each
// are stray bytes there, unless one of them happens to be 0x21, 0x2C or 0x3B
// and starts an extension, an image or the trailer. The scan does not
// decode, so it cannot know where decoding would stop; it passes over every
// sub-block up to the terminator, as the data's own structure says (as
// giflib does after an image's last row). Finding the end code would mean
// decoding every code, the cost that the scan is there to avoid. So on a
// file whose leftover sub-blocks hold such a byte the two can count
// different frames, or one can fail where the other does not; and on a file
// cut just before an image's terminator the decoder, done at the end code,
// fails at the next introducer while the scan fails at the missing
// terminator. Of the shared corpus, one file differs (both refuse it, with
// different texts); test/core/info_test.cc shows each case.
#include "quickgif/info.h"
#include "texts.h"

#include <algorithm>
#include <new>

#include "info_scan.h"
#include "lzw.h"
#include "utf8.h"

namespace quickgif {
namespace detail {

// Out of line: inlined into the walk, the vector's growth is compiled into
// string instructions that cost a third of the scan of a file of many frames.
FrameInfo& InfoSink::open_frame() { return info_.frames.emplace_back(); }

LoopBlocks InfoSink::application_blocks(Bytes8 identifier) noexcept {
  const std::string_view name(reinterpret_cast<const char*>(identifier.data()), identifier.size());
  const bool loops = name == "NETSCAPE2.0" || name == "ANIMEXTS1.0";
  return LoopBlocks{loops ? &info_.loopCount : nullptr};
}

CommentBlocks InfoSink::comment_blocks() { return CommentBlocks{&info_.comments.emplace_back()}; }

}  // namespace detail

Result<GifInfo> read_info(const std::uint8_t* bytes, std::size_t length) noexcept {
  try {
    GifInfo info;
    // Room for the frames of a typical animation of this size (a kilobyte
    // or more a frame), so that a file of hundreds of frames is not copied
    // over and over as they come; at most 180 KB of room that goes unused.
    info.frames.reserve(std::min<std::size_t>(length / 1024, 4096));
    detail::InfoSink sink(info);
    if (auto error = detail::scan_blocks({bytes, length}, sink)) return std::move(*error);
    // Joined first, then made well-formed: a character may span sub-blocks.
    for (std::string& comment : info.comments) {
      comment = detail::to_valid_utf8({reinterpret_cast<const std::uint8_t*>(comment.data()), comment.size()});
    }
    return info;
  } catch (const std::bad_alloc&) {
    return Error{texts::kNoMemoryInReadInfo};
  }
}

}  // namespace quickgif
