#include "lzw.h"
#include "interlace.h"
#include "quickgif/texts.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <new>
#include <optional>

namespace quickgif::detail {
namespace {

constexpr const texts::Text& kNoSubBlockCount = texts::kImageNoDataSubBlocksCount;
constexpr const texts::Text& kNoBlock = texts::kImageNoBlock;
constexpr const texts::Text& kBadMinCodeSize = texts::kImageInvalidLzwMinimumCodeSize;
constexpr const texts::Text& kNoMemory = texts::kNoMemoryForIndexStream;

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
  const texts::Text* error = nullptr;

  // The next sub-block's bytes, or an empty span when decoding stops here:
  // at the terminator, or on an error.
  std::span<const std::uint8_t> advance() noexcept {
    if (next >= length) {
      error = &kNoSubBlockCount;
      return {};
    }
    const std::size_t n = input[next];
    if (n == 0) {
      ++next;
      return {};
    }
    if (n > length - next - 1) {
      error = &kNoBlock;
      return {};
    }
    const std::uint8_t* p = input + next + 1;
    next += 1 + n;
    return {p, n};
  }
};

inline std::uint64_t load_le64(const std::uint8_t* p) noexcept {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}

// A bit buffer over the sub-blocks that takes one byte at a time, only while
// it holds fewer bits than the code in hand needs.
template <class Word>
struct ByteBits {
  const std::uint8_t* p = nullptr;
  const std::uint8_t* end = nullptr;
  Word bits = 0;
  unsigned held = 0;

  bool fill_bytes(SubBlocks& blocks, unsigned need) noexcept {
    while (held < need) {
      if (p == end) {
        const auto block = blocks.advance();
        if (block.empty()) return false;
        p = block.data();
        end = p + block.size();
      }
      bits |= Word(*p++) << held;
      held += 8;
    }
    return true;
  }
  std::uint32_t peek(std::uint32_t mask) const noexcept { return std::uint32_t(bits) & mask; }
  void consume(unsigned n) noexcept {
    bits >>= n;
    held -= n;
  }
};

// Holds exactly the bits of the bytes taken so far. Needed for minimum code
// sizes 0 and 1: their masks grow with holes and reach past the code size, so
// a code also sees bits of a byte already taken for the next one, and only of
// such a byte.
struct ExactBits : ByteBits<std::uint32_t> {
  static constexpr bool kExact = true;
  bool fill(SubBlocks& blocks, unsigned need) noexcept { return fill_bytes(blocks, need); }
};

// Reads ahead up to 8 bytes, but never past the current sub-block: the next
// one is made current only when the code in hand needs it, exactly as with
// ExactBits. The bits above `held` are the following bytes of the sub-block,
// so a later load may OR them in again. With masks of the form 2^n - 1
// (minimum code size 2 and up) the read-ahead is invisible.
struct FastBits : ByteBits<std::uint64_t> {
  static constexpr bool kExact = false;
  bool fill(SubBlocks& blocks, unsigned need) noexcept {
    if (end - p >= 8) [[likely]] {
      bits |= load_le64(p) << held;
      p += (63 - held) >> 3;
      held |= 56;
      return true;
    }
    return fill_bytes(blocks, need);
  }
};

// The string table keeps, for every code, the first eight bytes of its string
// packed into a word, its length and where it was first written. Strings of
// up to eight bytes, nearly all of them in photographic images, are then a
// single store; longer ones continue from where they were first written,
// since an entry is the previous code's string plus the first byte of the
// string that followed it, and those bytes lie side by side in the output.
// Slot 4096 takes the entry that a full table does not add, so the loop needs
// no test for it.
struct Entry {
  std::uint64_t head;
  std::uint32_t offset;  // past the end of the stream never read again
  std::uint32_t length;
};
// Decoding adds entries from the clear code up and never writes below it, so
// the literal entries of one image stay valid for the next: only those that a
// larger minimum code size adds need writing, not 4 KiB per image.
struct Table {
  Entry entry[kTableSize + 1];
  std::uint32_t literals = 0;  // entry[0, literals) hold the one-byte strings
};

// Byte j of the string of `code`; the bytes past the head come from the
// output, and a string being copied onto itself reads bytes it has just
// written, so callers go forward.
inline std::uint8_t string_byte(const Entry& e, std::size_t j, const std::uint8_t* out) noexcept {
  return j < kChunk ? std::uint8_t(e.head >> (8 * j)) : out[e.offset + j];
}

// The entry that extends a string of `len` bytes whose head is `head` by `byte`.
inline std::uint64_t extend_head(std::uint64_t head, std::uint32_t len, std::uint8_t byte) noexcept {
  return len < kChunk ? head | (std::uint64_t(byte) << (8 * len)) : head;
}

// Decodes codes into out[0, total). Bytes past `total` are counted but not
// stored; the first code after a start or a clear is written without being
// counted, so decoding may run a few codes beyond `total`. Returns the number
// of output positions passed (stored or not), where decoding ended: at the
// end code, at a code not in the table, when the data ran out, or once the
// image was full. The chunked stores may leave bytes past that position.
template <class Bits>
std::size_t decode_runs(SubBlocks& blocks, std::uint8_t* const out, const std::size_t total,
                        const unsigned m, Table& table) noexcept {
  Entry* const t = table.entry;
  const std::uint32_t clear = 1u << m;
  const std::uint32_t end_code = clear + 1;
  const unsigned initial_size = m + 1;
  const std::uint32_t initial_mask = (2u << m) - 1;
  for (std::uint32_t i = table.literals; i < clear; ++i) t[i] = Entry{i & 0xFF, 0, 1};
  table.literals = clear;  // the entries above may be written from here on

  unsigned size = initial_size;
  std::uint32_t mask = initial_mask;
  std::uint32_t next = clear + 2;
  // The value of `next` at which adding an entry does more than count up:
  // the code size grows, or the table becomes full (4095) or is full (4096).
  // Minimum code sizes 0 and 1 grow at other points and test every entry.
  const auto special_after = [](unsigned bits, std::uint32_t code_mask) -> std::uint32_t {
    return Bits::kExact ? 0 : bits < kMaxCodeBits ? code_mask : kTableSize - 1;
  };
  std::uint32_t special = special_after(size, mask);
  // A clear code: back to the initial code size and an empty table.
  const auto restart = [&]() noexcept {
    size = initial_size;
    mask = initial_mask;
    next = clear + 2;
    special = special_after(size, mask);
  };
  std::uint32_t prev_len = 0;
  std::uint64_t prev_head = 0;
  std::size_t w = 0;
  std::size_t limit = total;  // decoding ends when w reaches it
  // A string that ends below this position fits whole, with a chunk of overrun.
  const std::size_t fast_end = total > kSlack ? total - kSlack : 0;
  Bits bits;

  for (;;) {
    // At the start and after a clear code: the first code is written without
    // adding an entry, and without being counted.
    for (;;) {
      if (bits.held < size && !bits.fill(blocks, size)) return w;
      const std::uint32_t code = bits.peek(mask);
      if (code > next || code == end_code) return w;
      bits.consume(size);
      if (code == clear) {
        restart();
        continue;
      }
      // Only a literal can start a run; anything else would name an entry
      // that is not there yet.
      if (code > clear) return w;
      if (w < total) out[w] = std::uint8_t(code);
      ++w;
      ++limit;
      prev_head = t[code].head;
      prev_len = 1;
      break;
    }

    for (;;) {
      if (bits.held < size && !bits.fill(blocks, size)) return w;
      const std::uint32_t code = bits.peek(mask);
      if (code > next || code - clear < 2) [[unlikely]] {
        if (code != clear) return w;  // the end code, or one not in the table
        bits.consume(size);
        restart();
        break;
      }
      bits.consume(size);

      // The new entry is the previous string plus the first byte of this
      // one. The code not yet in the table (code == next) is exactly that
      // entry, with the previous string's own first byte.
      const std::uint32_t from = std::uint32_t(w - prev_len);  // past `total` never read again
      const Entry e = code == next ? Entry{extend_head(prev_head, prev_len, std::uint8_t(prev_head)), from, prev_len + 1}
                                   : t[code];
      t[next] = Entry{extend_head(prev_head, prev_len, std::uint8_t(e.head)), from, prev_len + 1};

      if (w + e.length <= fast_end) [[likely]] {
        std::memcpy(out + w, &e.head, kChunk);
        if (e.length > kChunk) [[unlikely]] {
          // The source lies at least the previous string's length back, itself
          // at least a chunk, so chunked copying reads only final bytes.
          const std::uint8_t* s = out + e.offset;
          for (std::uint32_t i = kChunk; i < e.length; i += kChunk) std::memcpy(out + w + i, s + i, kChunk);
        }
        w += e.length;
      } else {
        const std::size_t emit = std::min<std::size_t>(e.length, limit - w);
        const std::size_t store = w < total ? std::min(emit, total - w) : 0;
        for (std::size_t j = 0; j < store; ++j) out[w + j] = string_byte(e, j, out);
        w += emit;
        if (w >= limit) return w;
      }

      // The entry just written is counted; the code size grows with the table.
      if constexpr (Bits::kExact) {
        if (next < kTableSize) {
          if (((next + 1) & mask) == 0 && next != kTableSize - 1) {
            ++size;
            mask += next + 1;
          }
          ++next;
        }
      } else if (next != special) [[likely]] {
        ++next;
      } else if (next < kTableSize - 1) {
        ++size;
        mask += next + 1;
        ++next;
        special = special_after(size, mask);
      } else if (next == kTableSize - 1) {
        next = kTableSize;
        special = kTableSize;  // full: the entry goes to the spare slot from now on
      }
      prev_head = e.head;
      prev_len = e.length;
    }
  }
}

// decode_runs without an output: the same codes taken, with the same tests,
// but only the length of each entry's string kept, so that it stops exactly
// where decode_runs stops and writes nothing. Slot 4096 as in Table.
struct Lengths {
  std::uint16_t length[kTableSize + 1];
  std::uint32_t literals = 0;  // length[0, literals) are 1
};

template <class Bits>
void count_runs(SubBlocks& blocks, const std::size_t total, const unsigned m, Lengths& table) noexcept {
  std::uint16_t* const len = table.length;
  const std::uint32_t clear = 1u << m;
  const std::uint32_t end_code = clear + 1;
  const unsigned initial_size = m + 1;
  const std::uint32_t initial_mask = (2u << m) - 1;
  for (std::uint32_t i = table.literals; i < clear; ++i) len[i] = 1;
  table.literals = clear;  // the entries above may be written from here on

  unsigned size = initial_size;
  std::uint32_t mask = initial_mask;
  std::uint32_t next = clear + 2;
  const auto special_after = [](unsigned bits, std::uint32_t code_mask) -> std::uint32_t {
    return Bits::kExact ? 0 : bits < kMaxCodeBits ? code_mask : kTableSize - 1;
  };
  std::uint32_t special = special_after(size, mask);
  const auto restart = [&]() noexcept {
    size = initial_size;
    mask = initial_mask;
    next = clear + 2;
    special = special_after(size, mask);
  };
  std::uint32_t prev_len = 0;
  std::size_t w = 0;
  std::size_t limit = total;
  Bits bits;

  for (;;) {
    for (;;) {
      if (bits.held < size && !bits.fill(blocks, size)) return;
      const std::uint32_t code = bits.peek(mask);
      if (code > next || code == end_code) return;
      bits.consume(size);
      if (code == clear) {
        restart();
        continue;
      }
      if (code > clear) return;
      ++w;
      ++limit;
      prev_len = 1;
      break;
    }

    for (;;) {
      if (bits.held < size && !bits.fill(blocks, size)) return;
      const std::uint32_t code = bits.peek(mask);
      if (code > next || code - clear < 2) [[unlikely]] {
        if (code != clear) return;
        bits.consume(size);
        restart();
        break;
      }
      bits.consume(size);
      const std::uint32_t length = code == next ? prev_len + 1 : len[code];
      len[next] = static_cast<std::uint16_t>(prev_len + 1);
      // decode_runs' fast path never reaches the limit, so one test serves.
      w += std::min<std::size_t>(length, limit - w);
      if (w >= limit) return;

      if constexpr (Bits::kExact) {
        if (next < kTableSize) {
          if (((next + 1) & mask) == 0 && next != kTableSize - 1) {
            ++size;
            mask += next + 1;
          }
          ++next;
        }
      } else if (next != special) [[likely]] {
        ++next;
      } else if (next < kTableSize - 1) {
        ++size;
        mask += next + 1;
        ++next;
        special = special_after(size, mask);
      } else if (next == kTableSize - 1) {
        next = kTableSize;
        special = kTableSize;
      }
      prev_len = length;
    }
  }
}

// decode_runs, with the bytes that its last chunked store may have left past
// where decoding ended zeroed.
template <class Bits>
std::size_t decode_codes(SubBlocks& blocks, std::uint8_t* const out, const std::size_t total,
                         const unsigned m, Table& table) noexcept {
  const std::size_t w = decode_runs<Bits>(blocks, out, total, m, table);
  if (w < total) std::memset(out + w, 0, std::min(kSlack, total - w));
  return w;
}

// Blocks this large always come from the system as fresh zero pages, which
// calloc hands out without writing them; smaller ones may be blocks freed
// before, which calloc has to clear.
constexpr std::size_t kAlwaysFresh = std::size_t(32) << 20;

// Zeroes what the image data left unwritten in a stream taken uninitialized.
// A short tail is cleared in place; a long one (a small file may announce a
// large image and stop) goes into a fresh zeroed block instead, so that the
// pages it never writes stay untouched.
constexpr std::size_t kShortTail = 64 * 1024;

bool fill_tail(Bytes& stream, std::size_t written) noexcept {
  const std::size_t tail = stream.size() - written;
  if (tail <= kShortTail) {
    if (tail != 0) std::memset(stream.data() + written, 0, tail);
    return true;
  }
  auto fresh = Bytes::zeroed(stream.size());
  if (!fresh) return false;
  if (written != 0) std::memcpy(fresh->data(), stream.data(), written);
  stream = std::move(*fresh);
  return true;
}

// 64 KiB, too much for the stack of a thread that may already be deep in its
// caller's frames; one per thread, allocated on its first image and kept, so
// that the allocator is not asked for it (and does not return it to the
// system) on every image.
Table* thread_table() noexcept {
  static thread_local std::unique_ptr<Table> table;
  if (!table) table.reset(new (std::nothrow) Table);
  return table.get();
}

}  // namespace

Result<Bytes> decompress_image(std::span<const std::uint8_t> input, std::size_t& cursor,
                                     unsigned min_code_size, ImageShape shape) noexcept {
  if (min_code_size >= kMaxCodeBits) return kBadMinCodeSize.error();
  const std::size_t total = std::size_t(shape.width) * shape.height;
  if (total == 0) return Bytes();

  // Interlaced rows arrive out of display order: they are decoded in arrival
  // order first, and moved to their places in a stream allocated once their
  // number is known. Either way the first block is written from its start, so
  // zeroing it first is wasted work unless the data ends early; see
  // fill_tail.
  const bool reorder = shape.interlaced && shape.height > 1;
  const bool fill_later = total < kAlwaysFresh;
  auto first = fill_later ? Bytes::uninitialized(total) : Bytes::zeroed(total);
  if (!first) return kNoMemory.error();
  std::uint8_t* out = first->data();

  Table* table = thread_table();
  if (table == nullptr) return kNoMemory.error();
  SubBlocks blocks{input.data(), input.size(), cursor};
  const std::size_t written = min_code_size < 2
                                  ? decode_codes<ExactBits>(blocks, out, total, min_code_size, *table)
                                  : decode_codes<FastBits>(blocks, out, total, min_code_size, *table);
  if (blocks.error != nullptr) return blocks.error->error();
  cursor = blocks.next;
  const std::size_t stored = std::min(written, total);

  if (!reorder) {
    if (fill_later && !fill_tail(*first, stored)) return kNoMemory.error();
    return std::move(*first);
  }
  // A row cut short moves whole, with zeros after what the data held.
  const std::size_t rows = (stored + shape.width - 1) / shape.width;
  if (fill_later) std::memset(out + stored, 0, rows * shape.width - stored);
  // Missing rows are cleared in place when they are few; many of them (a
  // small file may announce a large image and stop) are left to fresh zeroed
  // pages, as in fill_tail.
  const bool clear = fill_later && (shape.height - rows) * std::size_t(shape.width) <= kShortTail;
  auto stream = clear ? Bytes::uninitialized(total) : Bytes::zeroed(total);
  if (!stream) return kNoMemory.error();
  deinterlace(out, rows, stream->data(), shape.width, shape.height, clear);
  return std::move(*stream);
}

Status find_data_end(std::span<const std::uint8_t> input, std::size_t& cursor, unsigned min_code_size,
                     std::uint64_t pixels) noexcept {
  if (min_code_size >= kMaxCodeBits) return kBadMinCodeSize.error();
  if (pixels == 0) return std::nullopt;
  // 8 KiB, one per thread, allocated on first use and kept, as
  // thread_table: a thread-local of that size in the module's static TLS
  // broke every call of the 64-bit Arm addon linked by clang and lld.
  static thread_local std::unique_ptr<Lengths> lengths;
  if (!lengths) lengths.reset(new (std::nothrow) Lengths);
  if (!lengths) return kNoMemory.error();
  SubBlocks blocks{input.data(), input.size(), cursor};
  const std::size_t total = static_cast<std::size_t>(pixels);
  if (min_code_size < 2) {
    count_runs<ExactBits>(blocks, total, min_code_size, *lengths);
  } else {
    count_runs<FastBits>(blocks, total, min_code_size, *lengths);
  }
  if (blocks.error != nullptr) return blocks.error->error();
  cursor = blocks.next;
  return std::nullopt;
}

Status skip_image_data(std::span<const std::uint8_t> input, std::size_t& cursor,
                                     unsigned min_code_size, std::uint64_t pixels) noexcept {
  if (min_code_size >= kMaxCodeBits) return kBadMinCodeSize.error();
  if (pixels == 0) return std::nullopt;
  const std::uint8_t* in = input.data();
  const std::size_t length = input.size();
  std::size_t next = cursor;
  for (;;) {
    // SubBlocks::advance, with runs of full sub-blocks (most of them) taken
    // first: their next size byte's place is known before this one is read,
    // so the reads of a run overlap instead of waiting on each other, and
    // each step to a new cache line costs a fraction of a cache miss.
    while (length - next > 256 && in[next] == 255) next += 256;
    if (next >= length) return kNoSubBlockCount.error();
    const std::size_t n = in[next];
    if (n == 0) break;
    if (n > length - next - 1) return kNoBlock.error();
    next += 1 + n;
  }
  cursor = next + 1;
  return std::nullopt;
}

}  // namespace quickgif::detail
