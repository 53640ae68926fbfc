#include "utf8.h"
#include "quickgif/texts.h"

namespace quickgif::detail {

namespace {

// The sequence that starts at bytes[i], a byte of 0x80 or more: its width
// when it is well-formed, otherwise 0 with `bad` the length of its maximal
// subpart and `cut` telling whether the bytes ran out inside it.
std::size_t sequence_width(std::span<const std::uint8_t> bytes, std::size_t i, std::size_t& bad, bool& cut) {
  const std::size_t n = bytes.size();
  const std::uint8_t lead = bytes[i];
  // Width of the sequence and the range its second byte must fall in; the
  // narrower second-byte ranges exclude overlong forms, surrogates and
  // code points above U+10FFFF.
  std::size_t width = 0;
  std::uint8_t lo = 0x80, hi = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    width = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    width = 3;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    width = 4;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    bad = 1;
    cut = false;
    return 0;
  }
  for (std::size_t k = 1; k < width; ++k) {
    if (i + k >= n) {
      bad = k;
      cut = true;
      return 0;
    }
    const std::uint8_t b = bytes[i + k];
    const bool in_range = k == 1 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
    if (!in_range) {
      bad = k;
      cut = false;
      return 0;
    }
  }
  return width;
}

}  // namespace

Status check_utf8(std::span<const std::uint8_t> bytes) {
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    if (bytes[i] < 0x80) {
      ++i;
      continue;
    }
    std::size_t bad = 0;
    bool cut = false;
    const std::size_t width = sequence_width(bytes, i, bad, cut);
    if (width == 0) {
      if (cut) return texts::kIncompleteUtf8Prefix.with(std::to_string(i));
      return texts::kInvalidUtf8Prefix.with(std::to_string(bad) + " bytes from index " + std::to_string(i));
    }
    i += width;
  }
  return std::nullopt;
}

std::string to_valid_utf8(std::span<const std::uint8_t> bytes) {
  static constexpr char kReplacement[] = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    // Runs of well-formed bytes are copied whole.
    const std::size_t from = i;
    for (;;) {
      while (i < n && bytes[i] < 0x80) ++i;
      if (i == n) break;
      std::size_t bad = 0;
      bool cut = false;
      const std::size_t width = sequence_width(bytes, i, bad, cut);
      if (width == 0) break;
      i += width;
    }
    out.append(reinterpret_cast<const char*>(bytes.data()) + from, i - from);
    if (i == n) break;
    std::size_t bad = 0;
    bool cut = false;
    sequence_width(bytes, i, bad, cut);
    out.append(kReplacement, 3);
    i += bad;
  }
  return out;
}

}  // namespace quickgif::detail
