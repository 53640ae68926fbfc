// Frame::decode and expand_into: each index becomes four bytes, red, green,
// blue and alpha, through a lookup of all 256 indices built once per frame
// (build_lookup), or, in a frame of fewer than kDirectBelow pixels, through
// the table itself (expand_direct). An index past the end of the table gives
// transparent black, the transparent index its color with alpha 0. A
// component above 255, which only JavaScript can store, fails decode() when
// a pixel uses it; expand_into expects expansion_error() asked first. The
// output of a large frame made among many can be written around the cache
// (expand_streaming).
#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>

#include "expand_kernels.h"
#include "quickgif/gif.h"
#include "quickgif/system.h"
#include "quickgif/texts.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quickgif {

using detail::kIndexes;
using detail::Lookup;
using detail::pack;

namespace {

const char* channel_name(int channel) {
  static constexpr const char* kNames[] = {"red", "green", "blue"};
  return kNames[channel];
}


// The entries from `first` on, one at a time, each component cut to its low
// byte; ORs every component into `high`.
void pack_entries(const Color* table, std::size_t first, std::size_t end, Lookup& lookup,
                  std::uint32_t& high) noexcept {
  for (std::size_t i = first; i < end; ++i) {
    const Color& c = table[i];
    high |= c.red | c.green | c.blue;
    lookup[i] = pack(c.red, c.green, c.blue, 255);
  }
}

}  // namespace

// Fills `lookup` in one pass over the table and says whether some reachable
// entry holds a component above 255; only then is the slow search of
// expansion_error worth making.
bool detail::build_lookup(const Frame& frame, Lookup& lookup) noexcept {
  const std::size_t reachable = std::min(frame.colorTable.size(), kIndexes);
  const Color* table = frame.colorTable.data();
  std::uint32_t high = 0;
  std::size_t i = 0;
#if defined(__SSE2__)
  if constexpr (sizeof(Color) == 12 && std::endian::native == std::endian::little) {
    // A 16-byte load at an entry holds its red, green and blue and the next
    // entry's red; two saturating packs turn four such loads into four RGBx
    // words. Saturation differs from the low byte only in an entry with a
    // component above 255, which no expanded pixel uses. The last entry is
    // never loaded this way: its load would reach past the table.
    __m128i any = _mm_setzero_si128();
    const __m128i alpha = _mm_set1_epi32(static_cast<int>(pack(0, 0, 0, 255)));
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(table);
    for (; i + 4 < reachable; i += 4) {
      const __m128i e0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 12 * i));
      const __m128i e1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 12 * i + 12));
      const __m128i e2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 12 * i + 24));
      const __m128i e3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 12 * i + 36));
      any = _mm_or_si128(any, _mm_or_si128(_mm_or_si128(e0, e1), _mm_or_si128(e2, e3)));
      const __m128i four = _mm_packus_epi16(_mm_packs_epi32(e0, e1), _mm_packs_epi32(e2, e3));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(lookup + i), _mm_or_si128(four, alpha));
    }
    alignas(16) std::uint32_t lanes[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), any);
    high = lanes[0] | lanes[1] | lanes[2] | lanes[3];
  }
#endif
  pack_entries(table, i, reachable, lookup, high);
  // One past the table is transparent black.
  std::fill(lookup + reachable, lookup + kIndexes, 0u);
  // An index above 255 matches no pixel; one past the table leaves its
  // transparent black entry as it is.
  if (frame.gcd.transparentColorFlag && frame.gcd.transparentColorIndex < reachable) {
    lookup[frame.gcd.transparentColorIndex] &= pack(255, 255, 255, 0);
  }
  return high > 255;
}

namespace {

bool any_above_255(const Frame& frame) noexcept {
  const std::size_t reachable = std::min(frame.colorTable.size(), kIndexes);
  const Color* table = frame.colorTable.data();
  std::uint32_t high = 0;
  for (std::size_t i = 0; i < reachable; ++i) high |= table[i].red | table[i].green | table[i].blue;
  return high > 255;
}

// The search for the error text, once a component above 255 is known to be
// reachable.
Status first_unexpandable(const Frame& frame) noexcept {
  const ColorTable& colorTable = frame.colorTable;
  const std::size_t reachable = std::min(colorTable.size(), kIndexes);
  std::array<bool, kIndexes> out_of_range{};
  for (std::size_t i = 0; i < reachable; ++i) {
    const Color& c = colorTable[i];
    out_of_range[i] = c.red > 255 || c.green > 255 || c.blue > 255;
  }
  for (std::uint8_t index : frame.indexStream) {
    if (!out_of_range[index]) continue;
    const Color& c = colorTable[index];
    const std::uint32_t values[] = {c.red, c.green, c.blue};
    for (int channel = 0; channel < 3; ++channel) {
      if (values[channel] <= 255) continue;
      try {
        return texts::kComponentTooLargePrefix.with(std::to_string(index) + "]." + channel_name(channel) + " is " +
                                                    std::to_string(values[channel]) + ", which does not fit in a byte");
      } catch (...) {
        return texts::kExpandComponentTooLarge.error();
      }
    }
  }
  return std::nullopt;
}


}  // namespace

// Components above 255 can only come from JavaScript. They matter only when
// some pixel uses their entry.
Status Frame::expansion_error() const noexcept {
  // Four bytes a pixel must fit in a size: on a 32-bit host a stream of more
  // than 2^30 pixels would wrap rgba_size().
  if (indexStream.size() > SIZE_MAX / 4) return texts::kNoMemoryForRgba.error();
  if (!any_above_255(*this)) return std::nullopt;
  return first_unexpandable(*this);
}

namespace {

// Two pixels to a 64-bit store, the word's halves in memory order.
inline std::uint64_t pair(std::uint32_t first, std::uint32_t second) noexcept {
  return std::endian::native == std::endian::little ? first | std::uint64_t(second) << 32
                                                    : std::uint64_t(first) << 32 | second;
}

inline void expand_pairs(const std::uint8_t* in, std::size_t pixels, const Lookup& lookup,
                         std::uint8_t* out) noexcept {
  std::size_t k = 0;
  for (; k + 2 <= pixels; k += 2) {
    const std::uint64_t two = pair(lookup[in[k]], lookup[in[k + 1]]);
    std::memcpy(out + 4 * k, &two, sizeof two);
  }
  if (k < pixels) std::memcpy(out + 4 * k, &lookup[in[k]], 4);
}

}  // namespace

// Sixteen pixels at a time, two to a store; sixteen equal indices, common in
// the flat areas of drawn images and animations, take one word for all: the
// test costs little on photographs and saves much on flat images.
void detail::expand_plain(const std::uint8_t* in, std::size_t pixels, const Lookup& lookup, std::uint8_t* out) noexcept {
  constexpr std::uint64_t kEveryByte = 0x0101010101010101;
  std::size_t k = 0;
  for (; k + 16 <= pixels; k += 16) {
    std::uint64_t low, high;
    std::memcpy(&low, in + k, 8);
    std::memcpy(&high, in + k + 8, 8);
    if (low == high && low == (low & 0xFF) * kEveryByte) {
      const std::uint64_t two = pair(lookup[low & 0xFF], lookup[low & 0xFF]);
      for (int j = 0; j < 8; ++j) std::memcpy(out + 4 * k + 8 * j, &two, sizeof two);
    } else {
      expand_pairs(in + k, 16, lookup, out + 4 * k);
    }
  }
  expand_pairs(in + k, pixels - k, lookup, out + 4 * k);
}

namespace {

using detail::build_lookup;
using detail::expand_plain;

// Four pixels to a 16-byte store that goes around the cache: the output of a
// large frame is not read again before the whole frame is written, and
// writing it through the cache first reads every line of it from memory.
#if defined(__SSE2__)
void expand_streaming(const std::uint8_t* in, std::size_t pixels, const Lookup& lookup, std::uint8_t* out) noexcept {
  std::size_t k = 0;
  for (; k < pixels && (reinterpret_cast<std::uintptr_t>(out + 4 * k) & 15) != 0; ++k) {
    std::memcpy(out + 4 * k, &lookup[in[k]], 4);
  }
  for (; k + 4 <= pixels; k += 4) {
    const __m128i four = _mm_set_epi32(static_cast<int>(lookup[in[k + 3]]), static_cast<int>(lookup[in[k + 2]]),
                                       static_cast<int>(lookup[in[k + 1]]), static_cast<int>(lookup[in[k]]));
    _mm_stream_si128(reinterpret_cast<__m128i*>(out + 4 * k), four);
  }
  _mm_sfence();
  expand_plain(in + k, pixels - k, lookup, out + 4 * k);
}
#else
void expand_streaming(const std::uint8_t* in, std::size_t pixels, const Lookup& lookup, std::uint8_t* out) noexcept {
  expand_plain(in, pixels, lookup, out);
}
#endif

void expand(const std::uint8_t* in, std::size_t pixels, const Lookup& lookup, std::uint8_t* out,
            bool streaming) noexcept {
  // Below this the output fits in the cache anyway.
  constexpr std::size_t kStreamingFrom = std::size_t(64) << 10;
  if (streaming && pixels >= kStreamingFrom) {
    expand_streaming(in, pixels, lookup, out);
  } else {
    expand_plain(in, pixels, lookup, out);
  }
}

}  // namespace

namespace {

// Below this many pixels each one is looked up in the table itself: filling
// all 256 entries of a lookup would cost more than the pixels.
constexpr std::size_t kDirectBelow = 64;

// Says whether a pixel uses an entry with a component above 255 (written cut
// to its low byte); decode() then looks for the error text.
bool expand_direct(const Frame& frame, std::uint8_t* out) noexcept {
  const std::size_t reachable = std::min(frame.colorTable.size(), kIndexes);
  const Color* table = frame.colorTable.data();
  const bool transparent = frame.gcd.transparentColorFlag;
  const std::uint32_t transparent_index = frame.gcd.transparentColorIndex;
  std::uint32_t high = 0;
  for (std::size_t k = 0; k < frame.indexStream.size(); ++k) {
    const std::uint8_t index = frame.indexStream[k];
    std::uint32_t word = 0;  // past the table: transparent black
    if (index < reachable) {
      const Color& c = table[index];
      high |= c.red | c.green | c.blue;
      word = pack(c.red, c.green, c.blue, transparent && index == transparent_index ? 0 : 255);
    }
    std::memcpy(out + 4 * k, &word, 4);
  }
  return high > 255;
}

}  // namespace

void Frame::expand_into(std::uint8_t* out, bool streaming) const noexcept {
  if (indexStream.size() < kDirectBelow) {
    expand_direct(*this, out);
    return;
  }
  Lookup lookup;
  build_lookup(*this, lookup);
  expand(indexStream.data(), indexStream.size(), lookup, out, streaming);
}

std::uint64_t Gif::rgba_size() const noexcept {
  std::uint64_t total = 0;
  for (const Frame& frame : frames) total += 4 * std::uint64_t(frame.indexStream.size());
  return total;
}

// A frame without pixels never fails: no pixel uses its table.
Status expansion_error(std::span<const Frame> frames) noexcept {
  for (const Frame& frame : frames) {
    if (frame.indexStream.empty()) continue;
    if (auto error = frame.expansion_error()) return error;
  }
  return std::nullopt;
}

Status allocation_error(std::span<const Frame> frames, std::size_t largest) noexcept {
  std::size_t total = 0;
  for (const Frame& frame : frames) {
    if (frame.indexStream.empty()) continue;
    if (auto error = frame.expansion_error()) return error;
    const std::size_t size = frame.rgba_size();
    if (size > largest) return texts::kNoMemoryForRgba.error();
    total += size;
  }
  if (!memory_can_hold(total)) return texts::kNoMemoryForRgba.error();
  return std::nullopt;
}

void expand_back_to_back(std::span<const Frame> frames, std::uint8_t* out, bool streaming) noexcept {
  for (const Frame& frame : frames) {
    if (frame.indexStream.empty()) continue;
    frame.expand_into(out, streaming);
    out += frame.rgba_size();
  }
}

Result<PixelFrames> PixelFrames::of(std::span<const Frame> all) noexcept {
  try {
    PixelFrames out;
    // Counted first: growing the copy as it goes took longer than the copy.
    std::size_t with_pixels = 0;
    for (const Frame& frame : all) with_pixels += frame.indexStream.empty() ? 0 : 1;
    out.frames.reserve(with_pixels);
    out.places.reserve(with_pixels);
    for (std::size_t k = 0; k < all.size(); ++k) {
      if (all[k].indexStream.empty()) continue;
      out.frames.push_back(all[k]);
      out.places.push_back(k);
    }
    return out;
  } catch (const std::bad_alloc&) {
    return texts::kOutOfMemory.error();
  }
}

Result<Rgba> Frame::decode() const noexcept {
  auto rgba = Bytes::uninitialized(rgba_size());
  if (!rgba) {
    // The error of the frame comes first, as when it is found before the
    // memory is asked for.
    if (auto error = expansion_error()) return std::move(*error);
    return texts::kNoMemoryForRgba.error();
  }
  // The error text needs the pixels searched; a table that fits bytes, as
  // every parsed one does, needs nothing more than the lookup.
  if (indexStream.size() < kDirectBelow) {
    if (expand_direct(*this, rgba->data())) {
      if (auto error = first_unexpandable(*this)) return std::move(*error);
    }
    return std::move(*rgba);
  }
  Lookup lookup;
  if (build_lookup(*this, lookup)) {
    if (auto error = first_unexpandable(*this)) return std::move(*error);
  }
  expand(indexStream.data(), indexStream.size(), lookup, rgba->data(), false);
  return std::move(*rgba);
}

}  // namespace quickgif
