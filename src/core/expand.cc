// Frame::decode: each index becomes four bytes through a 256-entry lookup
// built once per frame. An index past the end of the table gives transparent
// black.
#include <array>
#include <cstring>
#include <string>

#include "gif.h"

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

void Frame::expand_into(std::uint8_t* out) const noexcept {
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
  const std::uint8_t* in = indexStream.data();
  for (std::size_t k = 0; k < pixels; ++k) std::memcpy(out + 4 * k, lookup[in[k]], 4);
}

Result<Rgba> Frame::decode() const noexcept {
  if (auto error = expansion_error()) return std::move(*error);
  auto rgba = Bytes::uninitialized(rgba_size());
  if (!rgba) return Error{"Unable to allocate rgba in decode, out of memory"};
  expand_into(rgba->data());
  return std::move(*rgba);
}

}  // namespace quickgif
