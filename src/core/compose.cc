// Composition: one pass per frame writes its pixels straight onto the screen
// through the frame's lookup (expand_kernels.h); no RGBA of the frame is made
// and no step allocates.
#include "quickgif/compose.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "expand_kernels.h"
#include "quickgif/texts.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#elif defined(__aarch64__) && defined(__ARM_NEON)
#include <arm_neon.h>
#endif

namespace quickgif {

namespace {

using detail::kAlphaMask;
using detail::Lookup;


bool empty_descriptor(const ImageDescriptor& im) noexcept {
  return im.left == 0 && im.top == 0 && im.width == 0 && im.height == 0 && !im.interlaceFlag && !im.sortFlag;
}

void fill_words(std::uint8_t* out, std::size_t count, std::uint32_t word) noexcept {
  if (count == 0) return;
  if (word == 0) {
    std::memset(out, 0, 4 * count);
    return;
  }
  for (std::size_t k = 0; k < count; ++k) std::memcpy(out + 4 * k, &word, 4);
}

// Whether no index of the row leaves the screen pixel below it: every one is
// inside the table and none is the transparent one. Cheap beside the
// lookups, and it lets an opaque row take the expansion's own loop.
bool row_opaque(const std::uint8_t* in, std::size_t n, std::size_t reachable, int transparent) noexcept {
  if (reachable == 0) return n == 0;
  const auto last = static_cast<std::uint8_t>(reachable - 1);
  std::size_t k = 0;
#if defined(__SSE2__)
  const __m128i limit = _mm_set1_epi8(static_cast<char>(last));
  const __m128i key = _mm_set1_epi8(static_cast<char>(transparent < 0 ? 0 : transparent));
  __m128i high = _mm_setzero_si128();   // lanes above the table
  __m128i keyed = _mm_setzero_si128();  // lanes equal to the transparent index
  const __m128i no_key = transparent < 0 ? _mm_set1_epi8(-1) : _mm_setzero_si128();
  for (; k + 16 <= n; k += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + k));
    high = _mm_or_si128(high, _mm_xor_si128(_mm_max_epu8(v, limit), limit));
    keyed = _mm_or_si128(keyed, _mm_andnot_si128(no_key, _mm_cmpeq_epi8(v, key)));
    // A stream with a transparent pixel is found where it is, not at its end.
    if ((k & 255) == 240 && _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_or_si128(high, keyed), _mm_setzero_si128())) != 0xFFFF) {
      return false;
    }
  }
  if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_or_si128(high, keyed), _mm_setzero_si128())) != 0xFFFF) return false;
#endif
  for (; k < n; ++k) {
    if (in[k] > last || in[k] == transparent) return false;
  }
  return true;
}

// Sixteen indices that are all one are skipped or filled whole; says whether
// they were.
[[maybe_unused]] bool drew_run(const std::uint8_t* in, const Lookup& lookup, bool fresh, std::uint32_t backdrop,
                               std::uint8_t* out) noexcept {
  constexpr std::uint64_t kEveryByte = 0x0101010101010101;
  std::uint64_t low, high;
  std::memcpy(&low, in, 8);
  std::memcpy(&high, in + 8, 8);
  if (low != high || low != (low & 0xFF) * kEveryByte) return false;
  const std::uint32_t word = lookup[low & 0xFF];
  if ((word & kAlphaMask) != 0) {
    fill_words(out, 16, word);
  } else if (fresh) {
    fill_words(out, 16, backdrop);
  }
  return true;
}

// A row in which some pixels may have alpha 0 (the transparent index, or an
// index past the table): those leave the screen as it is (or, on a screen
// not yet drawn, `backdrop` when `fresh`), the others replace it.
// `transparent` is the frame's transparent index, or -1; `reachable` the
// entries of the table that an index can reach.
void draw_keyed(const std::uint8_t* in, std::size_t n, const Lookup& lookup, [[maybe_unused]] int transparent,
                [[maybe_unused]] std::size_t reachable, bool fresh, std::uint32_t backdrop, std::uint8_t* out) noexcept {
  std::size_t k = 0;
#if defined(__SSE2__)
  const __m128i alpha = _mm_set1_epi32(static_cast<int>(kAlphaMask));
  const __m128i zero = _mm_setzero_si128();
  const __m128i behind = _mm_set1_epi32(static_cast<int>(backdrop));
  // Sixteen indices at a time are sorted into those that draw and those that
  // leave the screen: a block that is all one or all the other (most of them,
  // where an animation redraws only what moved) takes no blend.
  const __m128i last = _mm_set1_epi8(static_cast<char>(reachable - 1));  // draw() passes no empty table
  const __m128i key = _mm_set1_epi8(static_cast<char>(transparent < 0 ? 0 : transparent));
  const __m128i keyed = transparent < 0 ? zero : _mm_set1_epi8(-1);
  const auto quad_of = [&lookup](const std::uint8_t* at) {
    return _mm_set_epi32(static_cast<int>(lookup[at[3]]), static_cast<int>(lookup[at[2]]),
                         static_cast<int>(lookup[at[1]]), static_cast<int>(lookup[at[0]]));
  };
  for (; k + 16 <= n; k += 16) {
    if (drew_run(in + k, lookup, fresh, backdrop, out + 4 * k)) continue;
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + k));
    const __m128i inside = _mm_cmpeq_epi8(_mm_max_epu8(v, last), last);
    const __m128i outside = _mm_xor_si128(inside, _mm_set1_epi8(-1));
    const __m128i clear = _mm_or_si128(_mm_and_si128(keyed, _mm_cmpeq_epi8(v, key)), outside);
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(clear));
    if (mask == 0xFFFF) {
      if (fresh) fill_words(out + 4 * k, 16, backdrop);
      continue;
    }
    // Within a block, no branch per pixel: where clear and drawn pixels mix
    // finely, a branch would be mispredicted at every other one.
    for (std::size_t j = 0; j < 16; j += 4) {
      auto* at = reinterpret_cast<__m128i*>(out + 4 * (k + j));
      const __m128i word = quad_of(in + k + j);
      if (mask == 0) {
        _mm_storeu_si128(at, word);
        continue;
      }
      const __m128i keep = _mm_cmpeq_epi32(_mm_and_si128(word, alpha), zero);
      const __m128i below = fresh ? behind : _mm_loadu_si128(at);
      _mm_storeu_si128(at, _mm_or_si128(_mm_and_si128(keep, below), _mm_andnot_si128(keep, word)));
    }
  }
#elif defined(__aarch64__) && defined(__ARM_NEON)
  // The same blocks as above, in the Arm's vectors.
  const uint32x4_t alpha = vdupq_n_u32(kAlphaMask);
  const uint32x4_t behind = vdupq_n_u32(backdrop);
  const uint8x16_t last = vdupq_n_u8(static_cast<std::uint8_t>(reachable - 1));  // draw() passes no empty table
  const uint8x16_t key = vdupq_n_u8(static_cast<std::uint8_t>(transparent < 0 ? 0 : transparent));
  const uint8x16_t keyed = vdupq_n_u8(transparent < 0 ? 0 : 0xFF);
  for (; k + 16 <= n; k += 16) {
    if (drew_run(in + k, lookup, fresh, backdrop, out + 4 * k)) continue;
    const uint8x16_t v = vld1q_u8(in + k);
    const uint8x16_t clear = vorrq_u8(vandq_u8(keyed, vceqq_u8(v, key)), vcgtq_u8(v, last));
    if (vminvq_u8(clear) == 0xFF) {
      if (fresh) fill_words(out + 4 * k, 16, backdrop);
      continue;
    }
    const bool none_clear = vmaxvq_u8(clear) == 0;
    for (std::size_t j = k; j < k + 16; j += 4) {
      const std::uint32_t quad[4] = {lookup[in[j]], lookup[in[j + 1]], lookup[in[j + 2]], lookup[in[j + 3]]};
      const uint32x4_t word = vld1q_u32(quad);
      std::uint8_t* at = out + 4 * j;  // any byte: stored as bytes
      if (none_clear) {
        vst1q_u8(at, vreinterpretq_u8_u32(word));
        continue;
      }
      const uint32x4_t draws = vtstq_u32(word, alpha);
      const uint32x4_t below = fresh ? behind : vreinterpretq_u32_u8(vld1q_u8(at));
      vst1q_u8(at, vreinterpretq_u8_u32(vbslq_u32(draws, word, below)));
    }
  }
#endif
  for (; k < n; ++k) {
    const std::uint32_t word = lookup[in[k]];
    if ((word & kAlphaMask) != 0) {
      std::memcpy(out + 4 * k, &word, 4);
    } else if (fresh) {
      std::memcpy(out + 4 * k, &backdrop, 4);
    }
  }
}

}  // namespace

bool holds_no_image(const Frame& frame) noexcept {
  return frame.indexStream.empty() && empty_descriptor(frame.im) && frame.colorTable.empty();
}

bool surely_holds_image(const Frame& frame) noexcept {
  return !empty_descriptor(frame.im) || !frame.colorTable.empty();
}

Composition::Composition(const Gif& gif, Backdrop backdrop) noexcept
    : width_(gif.lsd.width), height_(gif.lsd.height), global_table_(gif.globalTable) {
  try {
    frames_ = gif.frames;
  } catch (...) {
    return;
  }
  if (backdrop == Backdrop::kLsd && gif.lsd.backgroundColorIndex < global_table_.size()) {
    backdrop_color_ = &global_table_[gif.lsd.backgroundColorIndex];
    backdrop_ = detail::pack(backdrop_color_->red, backdrop_color_->green, backdrop_color_->blue, 255);
  }
  ok_ = true;
}

std::optional<std::size_t> Composition::screen_bytes() const noexcept {
  const std::uint64_t bytes = std::uint64_t(4) * width_ * height_;  // below 2^66 / 4: no overflow
  if (bytes > SIZE_MAX) return std::nullopt;
  return static_cast<std::size_t>(bytes);
}

std::size_t Composition::surely_screens() const noexcept {
  return static_cast<std::size_t>(std::count_if(frames_.begin(), frames_.end(), surely_holds_image));
}

std::size_t Composition::screens() const noexcept {
  return static_cast<std::size_t>(std::count_if(frames_.begin(), frames_.end(), [](const Frame& f) { return !holds_no_image(f); }));
}

Composition::Rect Composition::clipped(const Frame& frame) const noexcept {
  const ImageDescriptor& im = frame.im;
  const auto clip = [](std::uint64_t at, std::uint32_t end) { return static_cast<std::uint32_t>(std::min<std::uint64_t>(at, end)); };
  return {clip(im.left, width_), clip(im.top, height_), clip(std::uint64_t(im.left) + im.width, width_),
          clip(std::uint64_t(im.top) + im.height, height_)};
}

Status Composition::start() noexcept {
  if (!ok_) return texts::kNoMemoryForFrames.error();
  if (backdrop_color_ != nullptr) {
    const Color& c = *backdrop_color_;
    const std::uint32_t values[] = {c.red, c.green, c.blue};
    static constexpr const char* kNames[] = {"red", "green", "blue"};
    for (int channel = 0; channel < 3; ++channel) {
      if (values[channel] <= 255) continue;
      try {
        return texts::kBackgroundComponentPrefix.with(std::string(kNames[channel]) + " is " +
                                                      std::to_string(values[channel]) + ", which does not fit in a byte");
      } catch (...) {
        return texts::kBackgroundNotBytes.error();
      }
    }
  }
  std::size_t saved = 0;
  for (const Frame& frame : frames_) {
    if (auto error = frame.expansion_error()) return error;
    if (frame.gcd.disposalMethod == 3 && !holds_no_image(frame)) saved = std::max(saved, clipped(frame).bytes());
  }
  auto block = Bytes::uninitialized(saved);
  if (!block) return texts::kNoMemoryForSavedRect.error();
  saved_ = std::move(*block);
  started_ = true;
  return std::nullopt;
}

void Composition::fill(std::uint8_t* screen, const Rect& rect) const noexcept {
  for (std::uint32_t y = rect.y0; y < rect.y1; ++y) {
    fill_words(screen + 4 * (std::size_t(y) * width_ + rect.x0), rect.x1 - rect.x0, backdrop_);
  }
}

void Composition::draw(std::uint8_t* screen, const Frame& frame, const Rect& rect, bool fresh) const noexcept {
  if (rect.x1 <= rect.x0 || rect.y1 <= rect.y0) return;
  // After JavaScript has replaced fields, the stream may hold fewer or more
  // pixels than the descriptor says: only those it holds are drawn.
  const std::uint64_t width = frame.im.width;
  const std::uint64_t available = std::min<std::uint64_t>(frame.indexStream.size(), width * frame.im.height);
  const std::size_t reachable = std::min(frame.colorTable.size(), detail::kIndexes);
  const std::uint32_t columns = rect.x1 - rect.x0;
  // Nothing to draw, or every pixel transparent black.
  if (available == 0 || reachable == 0) {
    if (fresh) fill(screen, rect);
    return;
  }
  Lookup lookup;
  detail::build_lookup(frame, lookup);
  const int transparent = frame.gcd.transparentColorFlag && frame.gcd.transparentColorIndex < reachable
                              ? static_cast<int>(frame.gcd.transparentColorIndex)
                              : -1;
  // On a screen not drawn yet over a transparent starting color, a pixel that
  // leaves the screen gets 0, 0, 0, 0: the word of an index past the table
  // already, and of the transparent one once cleared. Every pixel then takes
  // the expansion's own loop, with no pass to look for transparent ones.
  const bool fresh_over_nothing = fresh && backdrop_ == 0;
  if (fresh_over_nothing && transparent >= 0) lookup[transparent] = 0;
  const std::uint8_t* stream = frame.indexStream.data();
  // One pass over the whole stream tells most frames apart: those without a
  // single transparent pixel need no test per row.
  const bool all_opaque = fresh_over_nothing || (reachable == detail::kIndexes && transparent < 0) ||
                          row_opaque(stream, static_cast<std::size_t>(available), reachable, transparent);
  const std::uint64_t first_row = (rect.y0 - frame.im.top) * width + (rect.x0 - frame.im.left);
  if (all_opaque && width == width_ && rect.x0 == 0 && first_row < available) {
    // Rows of the screen's width from its left edge: the rectangle is one
    // run of the stream and of the screen alike.
    const std::uint64_t pixels = std::min<std::uint64_t>(std::uint64_t(rect.y1 - rect.y0) * width_, available - first_row);
    std::uint8_t* out = screen + 4 * std::size_t(rect.y0) * width_;
    detail::expand_plain(stream + first_row, static_cast<std::size_t>(pixels), lookup, out);
    if (fresh) fill_words(out + 4 * pixels, static_cast<std::size_t>(std::uint64_t(rect.y1 - rect.y0) * width_ - pixels), backdrop_);
    return;
  }
  for (std::uint32_t y = rect.y0; y < rect.y1; ++y) {
    std::uint8_t* out = screen + 4 * (std::size_t(y) * width_ + rect.x0);
    const std::uint64_t first = (y - frame.im.top) * width + (rect.x0 - frame.im.left);
    const std::size_t n = first >= available ? 0 : static_cast<std::size_t>(std::min<std::uint64_t>(columns, available - first));
    if (n != 0) {
      const std::uint8_t* in = stream + first;
      if (all_opaque) {
        detail::expand_plain(in, n, lookup, out);
      } else {
        draw_keyed(in, n, lookup, transparent, reachable, fresh, backdrop_, out);
      }
    }
    if (!fresh) {
      if (n < columns) break;  // the stream ends here
      continue;
    }
    fill_words(out + 4 * n, columns - n, backdrop_);
  }
}

std::optional<std::size_t> Composition::next(std::uint8_t* screen) noexcept {
  if (!started_) return std::nullopt;
  while (next_frame_ < frames_.size() && holds_no_image(frames_[next_frame_])) ++next_frame_;
  if (next_frame_ == frames_.size()) return std::nullopt;
  show_frame(frames_[next_frame_], screen);
  return next_frame_++;
}

bool Composition::shows_more() const noexcept {
  if (!started_) return false;
  for (std::size_t k = next_frame_; k < frames_.size(); ++k) {
    if (!holds_no_image(frames_[k])) return true;
  }
  return false;
}

Status Composition::show(const Frame& frame, std::uint8_t* screen) noexcept {
  if (!started_) return texts::kNoMemoryForFrames.error();
  if (auto error = frame.expansion_error()) return error;
  if (frame.gcd.disposalMethod == 3) {
    // The largest rectangle so far: a stream's frames are not known ahead.
    const std::size_t bytes = clipped(frame).bytes();
    if (bytes > saved_.size()) {
      auto block = Bytes::uninitialized(bytes);
      if (!block) return texts::kNoMemoryForSavedRect.error();
      // What the previous frame saved is still to be restored.
      if (pending_disposal_ == 3 && pending_rect_.bytes() != 0) std::memcpy(block->data(), saved_.data(), pending_rect_.bytes());
      saved_ = std::move(*block);
    }
  }
  show_frame(frame, screen);
  return std::nullopt;
}

void Composition::show_frame(const Frame& frame, std::uint8_t* screen) noexcept {
  const Rect rect = clipped(frame);
  // The first screen is the starting color wherever this frame leaves it:
  // what the frame covers is written once, by the frame. Under disposal 3
  // the rectangle must hold the starting color first, to be saved.
  bool fresh = false;
  if (first_) {
    first_ = false;
    if (frame.gcd.disposalMethod == 3 || rect.bytes() == 0) {
      fill(screen, Rect{0, 0, width_, height_});
    } else {
      fill(screen, Rect{0, 0, width_, rect.y0});
      fill(screen, Rect{0, rect.y1, width_, height_});
      fill(screen, Rect{0, rect.y0, rect.x0, rect.y1});
      fill(screen, Rect{rect.x1, rect.y0, width_, rect.y1});
      fresh = true;
    }
  } else if (pending_rect_.bytes() != 0) {
    if (pending_disposal_ == 2) {
      fill(screen, pending_rect_);
    } else if (pending_disposal_ == 3) {
      const std::size_t row = 4 * std::size_t(pending_rect_.x1 - pending_rect_.x0);
      for (std::uint32_t y = pending_rect_.y0; y < pending_rect_.y1; ++y) {
        std::memcpy(screen + 4 * (std::size_t(y) * width_ + pending_rect_.x0), saved_.data() + (y - pending_rect_.y0) * row,
                    row);
      }
    }
  }

  pending_disposal_ = frame.gcd.disposalMethod;
  pending_rect_ = rect;
  if (pending_disposal_ == 3 && rect.bytes() != 0) {
    const std::size_t row = 4 * std::size_t(rect.x1 - rect.x0);
    for (std::uint32_t y = rect.y0; y < rect.y1; ++y) {
      std::memcpy(saved_.data() + (y - rect.y0) * row, screen + 4 * (std::size_t(y) * width_ + rect.x0), row);
    }
  }
  draw(screen, frame, rect, fresh);
}

}  // namespace quickgif
