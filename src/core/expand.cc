// Frame::decode: each index becomes four bytes through a 256-entry lookup
// built once per frame. An index past the end of the table gives transparent
// black.
#include <array>
#include <cstdint>
#include <cstring>
#include <string>

#include "gif.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quickgif {
namespace {

constexpr std::size_t kIndexes = 256;  // an index is one byte: later entries are unreachable

const char* channel_name(int channel) {
  static constexpr const char* kNames[] = {"red", "green", "blue"};
  return kNames[channel];
}

}  // namespace

std::optional<Error> Frame::expansion_error() const noexcept {
  const std::size_t reachable = std::min(colorTable.size(), kIndexes);

  // Components above 255 can only come from JavaScript. They matter only when
  // some pixel uses their entry; find the first such pixel, if any.
  std::array<bool, kIndexes> out_of_range{};
  bool any_out_of_range = false;
  for (std::size_t i = 0; i < reachable; ++i) {
    const Color& c = colorTable[i];
    if (c.red > 255 || c.green > 255 || c.blue > 255) out_of_range[i] = any_out_of_range = true;
  }
  if (!any_out_of_range) return std::nullopt;
  for (std::uint8_t index : indexStream) {
    if (!out_of_range[index]) continue;
    const Color& c = colorTable[index];
    const std::uint32_t values[] = {c.red, c.green, c.blue};
    for (int channel = 0; channel < 3; ++channel) {
      if (values[channel] <= 255) continue;
      try {
        return Error{"Unable to expand frame: colorTable[" + std::to_string(index) + "]." + channel_name(channel) +
                     " is " + std::to_string(values[channel]) + ", which does not fit in a byte"};
      } catch (...) {
        return Error{"Unable to expand frame: a color component does not fit in a byte"};
      }
    }
  }
  return std::nullopt;
}

namespace {

void expand_plain(const std::uint8_t* in, std::size_t pixels, const std::uint8_t (&lookup)[kIndexes][4],
                  std::uint8_t* out) noexcept {
  for (std::size_t k = 0; k < pixels; ++k) std::memcpy(out + 4 * k, lookup[in[k]], 4);
}

// Four pixels to a 16-byte store that goes around the cache: the output of a
// large frame is not read again before the whole frame is written, and
// writing it through the cache first reads every line of it from memory.
#if defined(__SSE2__)
void expand_streaming(const std::uint8_t* in, std::size_t pixels, const std::uint8_t (&lookup)[kIndexes][4],
                      std::uint8_t* out) noexcept {
  std::uint32_t words[kIndexes];
  std::memcpy(words, lookup, sizeof words);
  std::size_t k = 0;
  for (; k < pixels && (reinterpret_cast<std::uintptr_t>(out + 4 * k) & 15) != 0; ++k) {
    std::memcpy(out + 4 * k, lookup[in[k]], 4);
  }
  for (; k + 4 <= pixels; k += 4) {
    const __m128i four = _mm_set_epi32(static_cast<int>(words[in[k + 3]]), static_cast<int>(words[in[k + 2]]),
                                       static_cast<int>(words[in[k + 1]]), static_cast<int>(words[in[k]]));
    _mm_stream_si128(reinterpret_cast<__m128i*>(out + 4 * k), four);
  }
  _mm_sfence();
  expand_plain(in + k, pixels - k, lookup, out + 4 * k);
}
#else
void expand_streaming(const std::uint8_t* in, std::size_t pixels, const std::uint8_t (&lookup)[kIndexes][4],
                      std::uint8_t* out) noexcept {
  expand_plain(in, pixels, lookup, out);
}
#endif

}  // namespace

void Frame::expand_into(std::uint8_t* out, bool streaming) const noexcept {
  const std::size_t pixels = indexStream.size();
  const std::size_t reachable = std::min(colorTable.size(), kIndexes);
  std::uint8_t lookup[kIndexes][4] = {};
  for (std::size_t i = 0; i < reachable; ++i) {
    const Color& c = colorTable[i];
    lookup[i][0] = std::uint8_t(c.red);
    lookup[i][1] = std::uint8_t(c.green);
    lookup[i][2] = std::uint8_t(c.blue);
    lookup[i][3] = 255;
  }
  // An index above 255 matches no pixel; one past the table leaves its
  // transparent black entry as it is.
  if (gcd.transparentColorFlag && gcd.transparentColorIndex < reachable) {
    lookup[gcd.transparentColorIndex][3] = 0;
  }
  // Below this the output fits in the cache anyway.
  constexpr std::size_t kStreamingFrom = std::size_t(256) << 10;
  if (streaming && rgba_size() >= kStreamingFrom) {
    expand_streaming(indexStream.data(), pixels, lookup, out);
  } else {
    expand_plain(indexStream.data(), pixels, lookup, out);
  }
}

Result<Rgba> Frame::decode() const noexcept {
  if (auto error = expansion_error()) return std::move(*error);
  auto rgba = Bytes::uninitialized(rgba_size());
  if (!rgba) return Error{"Unable to allocate rgba in decode, out of memory"};
  expand_into(rgba->data());
  return std::move(*rgba);
}

}  // namespace quickgif
