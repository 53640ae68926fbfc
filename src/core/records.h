// The fields of the file's records, read from their bytes once the block walk
// (block_walk.h) has found all of them there. Internal to the core.
#pragma once

#include <cstdint>

#include "quickgif/gif.h"

namespace quickgif::detail {

inline std::uint32_t le16(const std::uint8_t* p) noexcept { return p[0] | (std::uint32_t(p[1]) << 8); }

inline bool bit(unsigned byte, unsigned n) noexcept { return (byte >> n) & 1u; }

// The logical screen descriptor, the file's bytes 6 to 12 (`file` is its
// first byte).
inline void read_screen_descriptor(const std::uint8_t* file, LogicalScreenDescriptor& lsd) noexcept {
  const unsigned packed = file[10];
  lsd.width = le16(file + 6);
  lsd.height = le16(file + 8);
  lsd.globalColorFlag = bit(packed, 7);
  lsd.colorResolution = (packed >> 4) & 0x07;
  lsd.sortedFlag = bit(packed, 3);
  lsd.globalColorSize = packed & 0x07;
  lsd.backgroundColorIndex = file[11];
  lsd.pixelAspectRatio = file[12];
}

// A graphic control extension, from its byte size on (`p`): always six
// bytes, whatever the byte size says.
inline void read_graphic_control(const std::uint8_t* p, GraphicsControlExtension& gcd) noexcept {
  gcd.disposalMethod = (p[1] >> 2) & 0x07;
  gcd.userInputFlag = bit(p[1], 1);
  gcd.transparentColorFlag = bit(p[1], 0);
  gcd.delayTime = le16(p + 2);
  gcd.transparentColorIndex = p[4];
}

// An image descriptor, from its separator on (`p`, ten bytes); the packed
// field's table bits are the caller's to read.
inline void read_image_descriptor(const std::uint8_t* p, ImageDescriptor& im) noexcept {
  im.left = le16(p + 1);
  im.top = le16(p + 3);
  im.width = le16(p + 5);
  im.height = le16(p + 7);
  im.interlaceFlag = bit(p[9], 6);
  im.sortFlag = bit(p[9], 5);
}

}  // namespace quickgif::detail
