// A slow, literal model of the image-data decompression: one byte at a time,
// one code at a time, each rule of the decoding loop in its own line. Tests
// compare the core's fast decoder against it on random streams (any
// lzw_minimum_code_size from 0 to 11), for the index stream, for the error
// text and for where the cursor is left.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace testgif {

struct ReferenceResult {
  std::optional<std::string> error;
  std::vector<std::uint8_t> indices;  // final stream, display order
  std::size_t cursor = 0;             // where the block loop resumes
};

// Rows in decoding order are the display rows 0, 8, 16, ..., then 4, 12, ...,
// then 2, 6, ..., then 1, 3, 5, ....
inline std::vector<std::size_t> interlaced_row_order(std::size_t rows) {
  std::vector<std::size_t> order;
  const std::size_t starts[] = {0, 4, 2, 1};
  const std::size_t steps[] = {8, 8, 4, 2};
  for (int pass = 0; pass < 4; ++pass) {
    for (std::size_t r = starts[pass]; r < rows; r += steps[pass]) order.push_back(r);
  }
  return order;
}

inline std::vector<std::uint8_t> deinterlace(const std::vector<std::uint8_t>& decoded, std::size_t width,
                                             std::size_t height) {
  std::vector<std::uint8_t> shown(decoded.size());
  const auto order = interlaced_row_order(height);
  for (std::size_t k = 0; k < order.size(); ++k) {
    for (std::size_t x = 0; x < width; ++x) shown[order[k] * width + x] = decoded[k * width + x];
  }
  return shown;
}

// `cursor` stands on the size byte of the first data sub-block.
inline ReferenceResult reference_decompress(const std::uint8_t* bytes, std::size_t length, std::size_t cursor,
                                            unsigned m, std::uint32_t width, std::uint32_t height,
                                            bool interlaced) {
  ReferenceResult r;
  const std::uint32_t total = width * height;
  if (total == 0) {
    r.cursor = cursor;
    return r;
  }
  const std::uint32_t clear = 1u << m;
  const std::uint32_t end = clear + 1;
  std::vector<std::uint16_t> prefix(4096, 0);
  std::vector<std::uint8_t> suffix(4096, 0);
  for (std::uint32_t i = 0; i < clear; ++i) suffix[i] = static_cast<std::uint8_t>(i);
  std::vector<std::uint8_t> string_buffer(4097, 0);

  std::uint32_t code_size = m + 1;
  std::uint32_t mask = (1u << (m + 1)) - 1;
  std::uint32_t next_free = clear + 2;
  bool have_previous = false;
  std::uint32_t previous = 0;
  std::uint8_t first_byte = 0;
  std::uint32_t bit_buffer = 0;
  std::uint32_t bits_held = 0;
  std::uint32_t pending = 0;
  std::uint32_t count = 0;

  // The current sub-block is [block_pos, block_end); next_size_at is where
  // the next size byte is read.
  std::size_t block_pos = 0, block_end = 0;
  std::size_t next_size_at = cursor;
  bool took_any = false;
  std::size_t after_last_taken_block = cursor;
  bool ended_at_terminator = false;

  for (;;) {
    // Step 4: emit pending bytes one at a time.
    bool done = false;
    while (pending > 0) {
      r.indices.push_back(string_buffer[pending - 1]);
      --pending;
      ++count;
      if (count == total) {
        done = true;
        break;
      }
    }
    if (done) break;
    // Steps 5 and 6: take one byte when fewer bits are held than needed.
    if (bits_held < code_size) {
      if (block_pos == block_end) {
        if (next_size_at >= length) {
          r.error = "Unable to get data_sub_blocks_count in handle_image_descriptor, the file is corrupted";
          return r;
        }
        const std::size_t n = bytes[next_size_at];
        if (n == 0) {
          ended_at_terminator = true;
          r.cursor = next_size_at + 1;
          break;
        }
        if (next_size_at + 1 + n > length) {
          r.error = "Unable to get block in handle_image_descriptor, the file is corrupted";
          return r;
        }
        block_pos = next_size_at + 1;
        block_end = block_pos + n;
        next_size_at = block_end;
      }
      bit_buffer |= static_cast<std::uint32_t>(bytes[block_pos]) << bits_held;
      ++block_pos;
      bits_held += 8;
      took_any = true;
      after_last_taken_block = block_end;
      continue;
    }
    // Step 7.
    const std::uint32_t code = bit_buffer & mask;
    // Step 8.
    if (code > next_free) break;
    if (code == end) break;
    // Step 9.
    bit_buffer >>= code_size;
    bits_held -= code_size;
    // Step 10.
    if (code == clear) {
      code_size = m + 1;
      mask = (1u << (m + 1)) - 1;
      next_free = clear + 2;
      have_previous = false;
      continue;
    }
    // Step 11; a first code that is not a literal ends decoding.
    if (!have_previous) {
      if (code >= clear) break;
      r.indices.push_back(suffix[code]);
      first_byte = suffix[code];
      previous = code;
      have_previous = true;
      continue;
    }
    // Step 12.
    std::uint32_t written = 0;
    std::uint32_t c = code;
    if (code == next_free) {
      string_buffer[written++] = first_byte;
      c = previous;
    }
    while (c > clear) {
      string_buffer[written++] = suffix[c];
      c = prefix[c];
    }
    string_buffer[written++] = suffix[c];
    pending = written;
    first_byte = string_buffer[written - 1];
    // Steps 13 and 14.
    if (next_free <= 4095) {
      prefix[next_free] = static_cast<std::uint16_t>(previous);
      suffix[next_free] = first_byte;
      if (((next_free + 1) & mask) == 0 && next_free != 4095) {
        code_size += 1;
        mask += next_free + 1;
      }
      next_free += 1;
    }
    // Step 15.
    previous = code;
  }
  // Step 16.
  if (!ended_at_terminator) r.cursor = took_any ? after_last_taken_block : cursor;
  // Step 17.
  r.indices.resize(total, 0);
  // Step 18.
  if (interlaced && width != 0) r.indices = deinterlace(r.indices, width, height);
  return r;
}

}  // namespace testgif
