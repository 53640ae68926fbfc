#include "lzw.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>

namespace quickgif::detail {
namespace {

constexpr const char* kNoSubBlockCount =
    "Unable to get data_sub_blocks_count in handle_image_descriptor, the file is corrupted";
constexpr const char* kNoBlock = "Unable to get block in handle_image_descriptor, the file is corrupted";
constexpr const char* kBadMinCodeSize =
    "Invalid lzw_minimum_code_size in handle_image_descriptor, the file is corrupted";
constexpr const char* kNoMemory =
    "Unable to allocate index_stream in handle_image_descriptor, out of memory";

// Codes are at most 12 bits wide, so the table never holds more than 4096
// entries; a minimum code size of 12 or more would put the clear code itself
// outside it.
constexpr unsigned kMaxCodeBits = 12;
constexpr std::uint32_t kTableSize = 1u << kMaxCodeBits;

// Strings are copied in 8-byte chunks that may run up to 7 bytes past the
// string's end; the fast path is taken only while that stays inside the
// stream, and whatever it left past the final position is zeroed at the end.
constexpr std::size_t kChunk = 8;
constexpr std::size_t kSlack = 2 * kChunk;

// The image's data sub-blocks, made current one at a time, and only when a
// byte is needed: that decides both where the block loop resumes and whether
// a damaged tail is an error.
struct SubBlocks {
  const std::uint8_t* input;
  std::size_t length;
  std::size_t next;  // position of the next size byte
  const std::uint8_t* p = nullptr;
  const std::uint8_t* end = nullptr;
  const char* error = nullptr;

  // False when decoding stops here: at the terminator or on an error.
  bool advance() noexcept {
    if (next >= length) {
      error = kNoSubBlockCount;
      return false;
    }
    const std::size_t n = input[next];
    if (n == 0) {
      ++next;
      return false;
    }
    if (n > length - next - 1) {
      error = kNoBlock;
      return false;
    }
    p = input + next + 1;
    end = p + n;
    next += 1 + n;
    return true;
  }
};

inline std::uint64_t load_le64(const std::uint8_t* p) noexcept {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}

// Holds exactly the bits of the bytes taken so far, one byte at a time. Needed
// for minimum code sizes 0 and 1, whose masks grow with holes and reach past
// the code size, so that a code also sees bits of bytes already taken for the
// next one.
struct ExactBits {
  std::uint32_t bits = 0;
  unsigned held = 0;

  bool fill(SubBlocks& blocks, unsigned need) noexcept {
    while (held < need) {
      if (blocks.p == blocks.end && !blocks.advance()) return false;
      bits |= std::uint32_t(*blocks.p++) << held;
      held += 8;
    }
    return true;
  }
  std::uint32_t peek(std::uint32_t mask) const noexcept { return bits & mask; }
  void consume(unsigned n) noexcept {
    bits >>= n;
    held -= n;
  }
};

// Reads ahead up to 8 bytes, but never past the current sub-block: the next
// one is made current only when the code in hand needs it, exactly as with
// ExactBits. The bits above `held` are the following bytes of the sub-block,
// so a later load may OR them in again. With masks of the form 2^n - 1
// (minimum code size 2 and up) the read-ahead is invisible.
struct FastBits {
  std::uint64_t bits = 0;
  unsigned held = 0;

  bool fill(SubBlocks& blocks, unsigned need) noexcept {
    while (held < need) {
      if (blocks.p == blocks.end && !blocks.advance()) return false;
      if (blocks.end - blocks.p >= 8) {
        bits |= load_le64(blocks.p) << held;
        blocks.p += (63 - held) >> 3;
        held |= 56;
      } else {
        bits |= std::uint64_t(*blocks.p++) << held;
        held += 8;
      }
    }
    return true;
  }
  std::uint32_t peek(std::uint32_t mask) const noexcept { return std::uint32_t(bits) & mask; }
  void consume(unsigned n) noexcept {
    bits >>= n;
    held -= n;
  }
};

// The string table keeps, for every code, where its string was first written
// and how long it is: an entry is the previous code's string plus the first
// byte of the string that followed it, and those bytes lie side by side in
// the output. Strings are thus copied from the output itself.
struct Table {
  std::uint32_t offset[kTableSize];
  std::uint16_t length[kTableSize];
};

// Decodes codes into out[0, total). Bytes past `total` are counted but not
// stored; the first code after a start or a clear is written without being
// counted, so decoding may run a few codes beyond `total`. Returns the number
// of output positions passed (stored or not).
template <class Bits>
std::size_t decode_codes(SubBlocks& blocks, std::uint8_t* const out, const std::size_t total,
                         const unsigned m, Table& table) noexcept {
  const std::uint32_t clear = 1u << m;
  const std::uint32_t end_code = clear + 1;
  const unsigned initial_size = m + 1;
  const std::uint32_t initial_mask = (2u << m) - 1;

  unsigned size = initial_size;
  std::uint32_t mask = initial_mask;
  std::uint32_t next = clear + 2;
  bool have_prev = false;
  std::size_t prev_pos = 0;
  std::uint32_t prev_len = 0;
  std::size_t w = 0;
  std::size_t limit = total;  // decoding ends when w reaches it
  Bits bits;

  for (;;) {
    if (!bits.fill(blocks, size)) break;
    const std::uint32_t code = bits.peek(mask);
    if (code > next || code == end_code) break;
    bits.consume(size);

    if (code == clear) {
      size = initial_size;
      mask = initial_mask;
      next = clear + 2;
      have_prev = false;
      continue;
    }

    if (!have_prev) {
      // Only a literal can start a string run; anything else would name an
      // entry that is not there yet.
      if (code > clear) break;
      if (w < total) out[w] = std::uint8_t(code);
      prev_pos = w;
      prev_len = 1;
      ++w;
      ++limit;
      have_prev = true;
      continue;
    }

    const std::size_t pos = w;
    std::uint32_t len;
    if (code < clear) {
      len = 1;
      if (w < total) out[w] = std::uint8_t(code);
      ++w;
    } else {
      // code == next: the string not yet in the table, the previous string
      // followed by its own first byte; the overlapping copy makes that byte.
      const std::size_t from = code < next ? table.offset[code] : prev_pos;
      len = code < next ? table.length[code] : prev_len + 1;
      const std::size_t distance = w - from;
      if (total >= kSlack && w + len <= total - kSlack) {
        std::uint8_t* d = out + w;
        const std::uint8_t* s = out + from;
        if (distance >= kChunk) {
          for (std::uint32_t i = 0; i < len; i += kChunk) std::memcpy(d + i, s + i, kChunk);
        } else {
          for (std::uint32_t i = 0; i < len; ++i) d[i] = s[i];
        }
        w += len;
      } else {
        const std::size_t emit = std::min<std::size_t>(len, limit - w);
        const std::size_t store = w < total ? std::min(emit, total - w) : 0;
        for (std::size_t i = 0; i < store; ++i) out[w + i] = out[from + i];
        w += emit;
      }
    }
    if (w >= limit) break;

    if (next < kTableSize) {
      // Past `total` the offsets are never read again, so truncation is harmless.
      table.offset[next] = std::uint32_t(prev_pos);
      table.length[next] = std::uint16_t(prev_len + 1);
      if (((next + 1) & mask) == 0 && next != kTableSize - 1) {
        ++size;
        mask += next + 1;
      }
      ++next;
    }
    prev_pos = pos;
    prev_len = len;
  }

  if (w < total) std::memset(out + w, 0, std::min(kSlack, total - w));
  return w;
}

void deinterlace(const std::uint8_t* decoded, std::size_t rows_decoded, std::uint8_t* out,
                 std::uint32_t width, std::uint32_t height) noexcept {
  struct Pass {
    std::uint32_t first, step;
  };
  static constexpr Pass kPasses[] = {{0, 8}, {4, 8}, {2, 4}, {1, 2}};
  std::size_t row = 0;
  for (const Pass& pass : kPasses) {
    for (std::size_t y = pass.first; y < height; y += pass.step) {
      if (row == rows_decoded) return;
      std::memcpy(out + y * width, decoded + row * width, width);
      ++row;
    }
  }
}

}  // namespace

Result<IndexStream> decompress_image(std::span<const std::uint8_t> input, std::size_t& cursor,
                                     unsigned min_code_size, ImageShape shape) noexcept {
  if (min_code_size >= kMaxCodeBits) return Error{kBadMinCodeSize};
  const std::size_t total = std::size_t(shape.width) * shape.height;
  if (total == 0) return IndexStream();

  auto stream = Bytes::zeroed(total);
  if (!stream) return Error{kNoMemory};

  // Interlaced rows arrive out of display order: decode them in arrival order
  // first, then move each decoded row to its place.
  const bool reorder = shape.interlaced && shape.height > 1;
  std::optional<Bytes> arrival;
  if (reorder) {
    arrival = Bytes::zeroed(total);
    if (!arrival) return Error{kNoMemory};
  }
  std::uint8_t* out = reorder ? arrival->data() : stream->data();

  SubBlocks blocks{input.data(), input.size(), cursor};
  Table table;
  const std::size_t written = min_code_size < 2
                                  ? decode_codes<ExactBits>(blocks, out, total, min_code_size, table)
                                  : decode_codes<FastBits>(blocks, out, total, min_code_size, table);
  if (blocks.error != nullptr) return Error{blocks.error};
  cursor = blocks.next;

  if (reorder) {
    const std::size_t stored = std::min(written, total);
    const std::size_t rows = (stored + shape.width - 1) / shape.width;
    deinterlace(out, rows, stream->data(), shape.width, shape.height);
  }
  return std::move(*stream);
}

}  // namespace quickgif::detail
