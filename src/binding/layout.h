// The layouts of what the addon hands lib/ in compact form, one table each:
// a position is the order of the entries here, which lib/ reads by name from
// `layout` on the internal object (kText), never by a number of its own.
#pragma once

#include <cstddef>
#include <string_view>

namespace quickgif::binding::layout {

// readInfo's Uint32Array (info_functions.cc, lib/info.js): the header's
// fields, then kFrameFields for each frame; flags as 0 or 1. Each entry names
// where its number comes from: `info` (quickgif/info.h's GifInfo) and the
// count of its frames, or one `frame` (FrameInfo).
#define QUICKGIF_INFO_HEADER(X)                                                                           \
  X(width, info.lsd.width) X(height, info.lsd.height) X(globalColorFlag, info.lsd.globalColorFlag)        \
  X(colorResolution, info.lsd.colorResolution) X(sortedFlag, info.lsd.sortedFlag)                         \
  X(globalColorSize, info.lsd.globalColorSize) X(backgroundColorIndex, info.lsd.backgroundColorIndex)     \
  X(pixelAspectRatio, info.lsd.pixelAspectRatio) X(globalTableSize, info.globalTableSize)                 \
  X(hasLoopCount, info.loopCount.has_value()) X(loopCount, info.loopCount.value_or(0))                    \
  X(frameCount, frame_count)
#define QUICKGIF_INFO_FRAME(X)                                                                            \
  X(disposalMethod, frame.gcd.disposalMethod) X(userInputFlag, frame.gcd.userInputFlag)                   \
  X(transparentColorFlag, frame.gcd.transparentColorFlag) X(delayTime, frame.gcd.delayTime)               \
  X(transparentColorIndex, frame.gcd.transparentColorIndex) X(left, frame.im.left) X(top, frame.im.top)   \
  X(width, frame.im.width) X(height, frame.im.height) X(interlaceFlag, frame.im.interlaceFlag)            \
  X(sortFlag, frame.im.sortFlag) X(hasImage, frame.hasImage) X(localColorTable, frame.localColorTable)    \
  X(colorTableSize, frame.colorTableSize)

// The first element of each item that streamNext gives (stream_functions.cc,
// lib/stream.js); a bare number for the items that carry nothing.
#define QUICKGIF_STREAM_ITEMS(X) X(header, 1) X(comment, 2) X(loopCount, 3) X(largeImage, 4) X(frame, 5) X(end, 6)

// The numbers that both sides compute with.
//   composeDisposals, composeDelays: a step into the caller's block is one
//     Number, ((index x composeDelays) + delayTime) x composeDisposals +
//     disposalMethod (compose_functions.cc, lib/compose-checks.js).
//   infoBatchFrames: readInfo hands the frames of a larger file over in
//     batches of this many, and lib/info.js keeps an array of that size.
#define QUICKGIF_LAYOUT_NUMBERS(X)                                                                        \
  X(composeDisposals, 8) X(composeDelays, 65536) X(infoBatchFrames, 4096)

#define QUICKGIF_LAYOUT_ENUM(name, source) name,
namespace info_header {
enum : std::size_t { QUICKGIF_INFO_HEADER(QUICKGIF_LAYOUT_ENUM) kCount };
}  // namespace info_header

namespace info_frame {
enum : std::size_t { QUICKGIF_INFO_FRAME(QUICKGIF_LAYOUT_ENUM) kCount };
}  // namespace info_frame
#undef QUICKGIF_LAYOUT_ENUM

enum class StreamItem : int {
#define QUICKGIF_LAYOUT_ITEM(name, code) name = code,
  QUICKGIF_STREAM_ITEMS(QUICKGIF_LAYOUT_ITEM)
#undef QUICKGIF_LAYOUT_ITEM
};

#define QUICKGIF_LAYOUT_NUMBER(name, value) inline constexpr std::size_t name = value;
QUICKGIF_LAYOUT_NUMBERS(QUICKGIF_LAYOUT_NUMBER)
#undef QUICKGIF_LAYOUT_NUMBER

// The tables as lib/shell.js reads them: a line each, the table's name and
// then its entries, split by tabs: a position's name, or name=value, the
// value as it is written above (so each is a plain number).
#define QUICKGIF_LAYOUT_PLACE(name, source) "\t" #name
#define QUICKGIF_LAYOUT_PAIR(name, value) "\t" #name "=" #value
inline constexpr std::string_view kText = "infoHeader" QUICKGIF_INFO_HEADER(QUICKGIF_LAYOUT_PLACE)
    "\ninfoFrame" QUICKGIF_INFO_FRAME(QUICKGIF_LAYOUT_PLACE) "\nstreamItems" QUICKGIF_STREAM_ITEMS(QUICKGIF_LAYOUT_PAIR)
    "\nnumbers" QUICKGIF_LAYOUT_NUMBERS(QUICKGIF_LAYOUT_PAIR);
#undef QUICKGIF_LAYOUT_PLACE
#undef QUICKGIF_LAYOUT_PAIR

}  // namespace quickgif::binding::layout
