// Test fixtures made in code: a small GIF writer whose calls read like the
// file's block structure, an LZW code packer that writes exactly the codes
// and bit widths a test names, and a plain LZW encoder for round trips.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace testgif {

using ByteVec = std::vector<std::uint8_t>;

inline ByteVec bytes_of(std::string_view s) { return ByteVec(s.begin(), s.end()); }

// Splits data into sub-blocks of at most `chunk` bytes; no terminator.
inline ByteVec sub_blocks_of(const ByteVec& data, std::size_t chunk = 255) {
  ByteVec out;
  for (std::size_t i = 0; i < data.size(); i += chunk) {
    const std::size_t n = std::min(chunk, data.size() - i);
    out.push_back(static_cast<std::uint8_t>(n));
    out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(i),
               data.begin() + static_cast<std::ptrdiff_t>(i + n));
  }
  return out;
}

// Appends blocks in file order; every method returns *this so that a fixture
// reads top to bottom like the file it makes.
class GifBuilder {
 public:
  GifBuilder& header(std::string_view signature = "GIF", std::string_view version = "89a") {
    return raw(bytes_of(signature)).raw(bytes_of(version));
  }
  GifBuilder& lsd(std::uint16_t width, std::uint16_t height, std::uint8_t packed = 0,
                  std::uint8_t background = 0, std::uint8_t aspect = 0) {
    le16(width);
    le16(height);
    return raw({packed, background, aspect});
  }
  // Header plus a logical screen descriptor without a global table.
  GifBuilder& start(std::uint16_t width = 1, std::uint16_t height = 1) {
    return header().lsd(width, height);
  }
  // `entries` colors (r, g, b) = (3k, 3k+1, 3k+2) + seed, easy to check.
  GifBuilder& table(std::size_t entries, std::uint8_t seed = 0) {
    for (std::size_t k = 0; k < entries; ++k) {
      for (std::size_t c = 0; c < 3; ++c) bytes_.push_back(static_cast<std::uint8_t>(3 * k + c + seed));
    }
    return *this;
  }
  GifBuilder& gce(std::uint8_t packed = 0, std::uint16_t delay = 0, std::uint8_t transparent = 0,
                  std::uint8_t byte_size = 4, std::uint8_t terminator = 0) {
    raw({0x21, 0xF9, byte_size, packed});
    le16(delay);
    return raw({transparent, terminator});
  }
  // Extension with the given label and data sub-blocks, terminated.
  GifBuilder& extension(std::uint8_t label, std::initializer_list<ByteVec> blocks) {
    raw({0x21, label});
    for (const auto& b : blocks) sub_block(b);
    return terminator();
  }
  GifBuilder& comment(std::string_view text) { return extension(0xFE, {bytes_of(text)}); }
  GifBuilder& application(std::string_view identifier, std::initializer_list<ByteVec> blocks) {
    raw({0x21, 0xFF, static_cast<std::uint8_t>(identifier.size())});
    raw(bytes_of(identifier));
    for (const auto& b : blocks) sub_block(b);
    return terminator();
  }
  // The header block is written as given, its size byte first.
  GifBuilder& plain_text(const ByteVec& header, std::initializer_list<ByteVec> blocks) {
    raw({0x21, 0x01});
    sub_block(header);
    for (const auto& b : blocks) sub_block(b);
    return terminator();
  }
  GifBuilder& descriptor(std::uint16_t width, std::uint16_t height, std::uint8_t packed = 0,
                         std::uint16_t left = 0, std::uint16_t top = 0) {
    raw({0x2C});
    le16(left);
    le16(top);
    le16(width);
    le16(height);
    return raw({packed});
  }
  // lzw_minimum_code_size, the code bytes in sub-blocks of `chunk`, terminator.
  GifBuilder& image_data(std::uint8_t m, const ByteVec& codes, std::size_t chunk = 255) {
    raw({m});
    raw(sub_blocks_of(codes, chunk));
    return terminator();
  }
  GifBuilder& sub_block(const ByteVec& data) {
    bytes_.push_back(static_cast<std::uint8_t>(data.size()));
    return raw(data);
  }
  GifBuilder& terminator() { return raw({0x00}); }
  GifBuilder& trailer() { return raw({0x3B}); }
  GifBuilder& raw(const ByteVec& b) {
    bytes_.insert(bytes_.end(), b.begin(), b.end());
    return *this;
  }
  GifBuilder& raw(std::initializer_list<std::uint8_t> b) { return raw(ByteVec(b)); }

  const ByteVec& bytes() const { return bytes_; }

 private:
  void le16(std::uint16_t v) {
    bytes_.push_back(static_cast<std::uint8_t>(v & 0xFF));
    bytes_.push_back(static_cast<std::uint8_t>(v >> 8));
  }
  ByteVec bytes_;
};

// One code and the number of bits it takes in the stream.
struct Code {
  std::uint32_t value;
  int bits;
};

// Packs codes least significant bit first, the last byte padded with zeros.
inline ByteVec pack_codes(const std::vector<Code>& codes) {
  ByteVec out;
  std::uint64_t acc = 0;
  int held = 0;
  for (const Code& c : codes) {
    acc |= static_cast<std::uint64_t>(c.value & ((1u << c.bits) - 1)) << held;
    held += c.bits;
    while (held >= 8) {
      out.push_back(static_cast<std::uint8_t>(acc & 0xFF));
      acc >>= 8;
      held -= 8;
    }
  }
  if (held > 0) out.push_back(static_cast<std::uint8_t>(acc & 0xFF));
  return out;
}

// All codes at one width.
inline ByteVec pack_codes(std::initializer_list<std::uint32_t> codes, int bits) {
  std::vector<Code> list;
  for (auto c : codes) list.push_back({c, bits});
  return pack_codes(list);
}

// Tracks the code width that a GIF decoder reads at, for m >= 2: it grows by
// one bit once the entry 2^width - 1 has been added, up to 12 bits.
class WidthTracker {
 public:
  explicit WidthTracker(int m) : m_(m) { reset(); }
  void reset() {
    width_ = m_ + 1;
    next_ = (1u << m_) + 2;
    first_ = true;
  }
  int width() const { return width_; }
  std::uint32_t next_free() const { return next_; }
  // Call after each code that is neither clear nor end has been read.
  void after_code() {
    if (first_) {
      first_ = false;
      return;
    }
    if (next_ <= 4095) {
      if (next_ == (1u << width_) - 1 && next_ != 4095) ++width_;
      ++next_;
    }
  }

 private:
  int m_;
  int width_;
  std::uint32_t next_;
  bool first_;
};

struct EncodeOptions {
  bool leading_clear = true;
  // When the table fills: emit a clear code and start over, or keep coding
  // with the full table (codes stay 12 bits wide).
  bool clear_when_full = true;
  bool end_code = true;
};

// A straightforward LZW encoder for GIF image data (m from 2 to 11). Returns
// the code list with widths so that tests can look at it before packing.
inline std::vector<Code> lzw_encode_codes(const std::vector<std::uint8_t>& indices, int m,
                                          EncodeOptions opt = {}) {
  const std::uint32_t clear = 1u << m;
  const std::uint32_t end = clear + 1;
  std::vector<Code> out;
  WidthTracker w(m);
  std::map<std::pair<std::uint32_t, std::uint8_t>, std::uint32_t> dict;
  std::uint32_t encoder_next = clear + 2;
  auto emit = [&](std::uint32_t code) {
    out.push_back({code, w.width()});
    if (code == clear) {
      w.reset();
    } else if (code != end) {
      w.after_code();
    }
  };
  auto restart = [&] {
    emit(clear);
    dict.clear();
    encoder_next = clear + 2;
  };
  if (opt.leading_clear) emit(clear);
  bool have = false;
  std::uint32_t prefix = 0;
  for (std::uint8_t raw_index : indices) {
    const std::uint8_t k = static_cast<std::uint8_t>(raw_index & (clear - 1));
    if (!have) {
      prefix = k;
      have = true;
      continue;
    }
    auto it = dict.find({prefix, k});
    if (it != dict.end()) {
      prefix = it->second;
      continue;
    }
    emit(prefix);
    if (encoder_next < 4096) {
      dict[{prefix, k}] = encoder_next++;
    } else if (opt.clear_when_full) {
      restart();
    }
    prefix = k;
  }
  if (have) emit(prefix);
  if (opt.end_code) emit(end);
  return out;
}

inline ByteVec lzw_encode(const std::vector<std::uint8_t>& indices, int m, EncodeOptions opt = {}) {
  return pack_codes(lzw_encode_codes(indices, m, opt));
}

// A whole one-image GIF: no global table, one graphic control extension.
inline ByteVec single_image_gif(std::uint16_t width, std::uint16_t height, int m, const ByteVec& codes,
                                bool interlaced = false) {
  return GifBuilder()
      .start(width, height)
      .gce()
      .descriptor(width, height, interlaced ? 0x40 : 0x00)
      .image_data(static_cast<std::uint8_t>(m), codes)
      .trailer()
      .bytes();
}

}  // namespace testgif
