// Playing a decoded file: each frame that holds an image drawn onto the
// logical screen at its position, through its color lookup, and its disposal
// method applied before the next one, giving the picture a viewer shows at
// every frame. Knows nothing of Node; the rules are in doc/compose.md.
//
// A Composition owns a copy of the records it plays (tables and streams are
// shared, so the copy costs no pixels) and the one rectangle that disposal 3
// saves. The screen itself is the caller's: every step writes into the same
// 4 x width x height bytes, which hold the previous screen between steps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "quickgif/gif.h"

namespace quickgif {

// The color the screen starts with, and that disposal 2 restores.
enum class Backdrop {
  kTransparent,  // 0, 0, 0, 0, as browsers show it
  kLsd,          // the global table's entry at lsd.backgroundColorIndex, opaque
};

// A frame that holds no image: an extension with nothing after it to govern.
// It gives no screen, and its delay and disposal are ignored.
bool holds_no_image(const Frame& frame) noexcept;

// A frame whose descriptor or color table is not all empty holds an image
// whatever its pixels.
bool surely_holds_image(const Frame& frame) noexcept;

class Composition {
 public:
  // Copies the records; allocates nothing else. Copying the frame list can
  // run out of memory: check ok().
  Composition(const Gif& gif, Backdrop backdrop) noexcept;

  bool ok() const noexcept { return ok_; }
  std::uint32_t width() const noexcept { return width_; }
  std::uint32_t height() const noexcept { return height_; }
  // 4 x width x height, or nullopt when that does not fit in a size_t.
  std::optional<std::size_t> screen_bytes() const noexcept;
  const std::vector<Frame>& frames() const noexcept { return frames_; }

  // The starting color's entry, when Backdrop::kLsd names one inside the
  // global table: a caller that takes tables from others checks that its
  // components fit bytes (start() refuses them otherwise).
  const Color* backdrop_color() const noexcept { return backdrop_color_; }

  // How many screens the frames surely make, and how many they make.
  std::size_t surely_screens() const noexcept;
  std::size_t screens() const noexcept;

  // Everything that can fail, before the first step: a frame that cannot be
  // expanded (the error of Frame::decode, the first such frame's), a
  // backdrop with a component above 255, the saved rectangle's memory.
  Status start() noexcept;

  // Writes the next screen into `screen` (screen_bytes() bytes, holding what
  // the previous step of this composition left there) and gives the index
  // of its frame, or nothing after the last. Only after start() succeeded.
  std::optional<std::size_t> next(std::uint8_t* screen) noexcept;

  // Whether next() has a screen still to give: the screen it gave last is
  // the final one when not, and its memory is no longer needed as the
  // canvas. Only after start() succeeded.
  bool shows_more() const noexcept;

  // For frames that arrive one at a time (a StreamDecoder's): a composition
  // made of a Gif without frames and started, then shown each frame that
  // holds an image, in file order, as next() would show it. Fails as start()
  // would for this frame, and when the saved rectangle cannot grow to it.
  Status show(const Frame& frame, std::uint8_t* screen) noexcept;

 private:
  struct Rect {
    std::uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    std::size_t bytes() const noexcept { return std::size_t(4) * (x1 - x0) * (y1 - y0); }
  };
  Rect clipped(const Frame& frame) const noexcept;
  void show_frame(const Frame& frame, std::uint8_t* screen) noexcept;
  void fill(std::uint8_t* screen, const Rect& rect) const noexcept;
  // `fresh`: the rectangle has not been written yet, so every pixel of it is
  // written, the starting color where the frame leaves it.
  void draw(std::uint8_t* screen, const Frame& frame, const Rect& rect, bool fresh) const noexcept;

  bool ok_ = false;
  bool started_ = false;
  bool first_ = true;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  std::vector<Frame> frames_;
  ColorTable global_table_;  // keeps backdrop_color_ alive
  const Color* backdrop_color_ = nullptr;
  std::uint32_t backdrop_ = 0;  // as a word in memory order
  std::size_t next_frame_ = 0;
  // The disposal of the last screen's frame, applied at the next step so
  // that the screen handed out stays as it was until then.
  std::uint32_t pending_disposal_ = 0;
  Rect pending_rect_;
  Bytes saved_;
};

}  // namespace quickgif
