// A file of a few dozen bytes can announce images of 65535 x 65535. Each index
// stream is allocated once at its final size, and the part that the data never
// writes must stay untouched zero pages, or such a file exhausts the machine.
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

#include "quickgif/gif.h"
#include "gif_builder.h"
#include "block_cache.h"
#include "sanitizer.h"

namespace {

using namespace testgif;

constexpr bool kSanitized = quickgif::detail::kAddressSanitizer;

long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Ten images of 65535 x 4096 (256 MiB each), ten frames that all stay alive,
// with or without an extension each (interlaced every other one then). Small
// enough that a regression fails here instead of exhausting the machine.
constexpr std::uint16_t kWidth = 65535, kHeight = 4096;

ByteVec huge_images(bool with_extensions) {
  GifBuilder gif;
  gif.start(kWidth, kHeight);
  for (int k = 0; k < 10; ++k) {
    if (with_extensions) gif.gce();
    // Two pixels of data (clear, 1, 1, end at 3 bits), then the terminator.
    gif.descriptor(kWidth, kHeight, with_extensions && k % 2 ? 0x40 : 0x00).image_data(2, pack_codes({4, 1, 1, 5}, 3));
  }
  return gif.trailer().bytes();
}

TEST(MemoryTest, HugeAnnouncedImagesCostNoResidentMemory) {
  if (kSanitized) GTEST_SKIP() << "the sanitizer's allocator touches what it hands out";
  for (bool with_extensions : {false, true}) {
    const ByteVec file = huge_images(with_extensions);
    ASSERT_LT(file.size(), 250u);
    const long before = peak_rss_kib();
    auto gif = quickgif::decode_internal(file.data(), file.size());
    ASSERT_TRUE(gif.ok()) << gif.error();
    ASSERT_EQ(gif->frames.size(), 10u);
    for (const quickgif::Frame& frame : gif->frames) {
      ASSERT_EQ(frame.indexStream.size(), std::size_t(kWidth) * kHeight);
      EXPECT_EQ(frame.indexStream[0], 1);
      EXPECT_EQ(frame.indexStream[1], 1);
      EXPECT_EQ(frame.indexStream[frame.indexStream.size() - 1], 0);
    }
    // Copies, as JavaScript gets them, share the streams: nothing more is written.
    const quickgif::Gif copy = *gif;
    EXPECT_TRUE(copy == *gif);
    // Up to 5 GiB of streams; a few pages of them are ever written.
    EXPECT_LT(peak_rss_kib() - before, 64 * 1024) << (with_extensions ? "with extensions" : "images alone");
  }
}

}  // namespace

// Freed blocks of the middle sizes are kept for the next Bytes of the same
// size; the cache stays within its bound, lets large blocks go, and gives
// memory back when asked for sizes it does not hold.
namespace {

using quickgif::Bytes;
using quickgif::Color;
using quickgif::ColorTable;
using quickgif::IndexStream;
namespace detail = quickgif::detail;

TEST(MemoryTest, FreedBlockServesTheNextOfItsSize) {
  constexpr std::size_t kSize = 175'000;  // one frame of a 1000 x 175 animation
  const std::int64_t live = Bytes::live_bytes();
  const std::uint8_t* first = nullptr;
  {
    auto block = Bytes::uninitialized(kSize);
    ASSERT_TRUE(block.has_value());
    first = block->data();
    std::memset(block->data(), 0xAB, kSize);
    EXPECT_EQ(Bytes::live_bytes() - live, std::int64_t(kSize));
  }
  EXPECT_EQ(Bytes::live_bytes(), live);
  auto again = Bytes::uninitialized(kSize);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->data(), first);
  EXPECT_EQ(Bytes::live_bytes() - live, std::int64_t(kSize));
  // Fully writable, and zeroed blocks never come from the cache.
  std::memset(again->data(), 0, kSize);
  auto zeroed = Bytes::zeroed(kSize);
  ASSERT_TRUE(zeroed.has_value());
  EXPECT_TRUE(std::all_of(zeroed->begin(), zeroed->end(), [](std::uint8_t b) { return b == 0; }));
}

TEST(MemoryTest, BlockCacheStaysWithinItsBounds) {
  struct Case {
    const char* name;
    std::size_t size;
    std::size_t count;
  };
  for (const Case& c : {Case{"large blocks go back to the system", detail::kMaxCached + 1, 4},
                        Case{"small blocks are left to malloc", detail::kMinCached - 1, 64},
                        Case{"the total is bounded", std::size_t(1) << 20, 2 * (detail::kCachedBytes >> 20)}}) {
    std::vector<Bytes> blocks;
    for (std::size_t k = 0; k < c.count; ++k) {
      auto b = Bytes::uninitialized(c.size);
      ASSERT_TRUE(b.has_value()) << c.name;
      blocks.push_back(std::move(*b));
    }
    const std::size_t before = detail::cached_bytes();
    blocks.clear();
    const std::size_t after = detail::cached_bytes();
    EXPECT_LE(after, detail::kCachedBytes) << c.name;
    if (!detail::cacheable(c.size)) {
      EXPECT_EQ(after, before) << c.name;
    }
  }
}

TEST(MemoryTest, AskingForAnotherSizeDrainsTheCache) {
  constexpr std::size_t kKept = 100'000, kAsked = 250'000;
  std::vector<Bytes> blocks;
  for (int k = 0; k < 10; ++k) blocks.push_back(std::move(*Bytes::uninitialized(kKept)));
  blocks.clear();
  const std::size_t held = detail::cached_bytes();
  ASSERT_GE(held, 10 * kKept);
  auto other = Bytes::uninitialized(kAsked);
  ASSERT_TRUE(other.has_value());
  EXPECT_LE(detail::cached_bytes(), held - kAsked);
}

// A stream freed on one thread (a finalizer) serves an allocation on another
// (a worker); each thread's live_bytes counts what its Bytes hold.
TEST(MemoryTest, BlockFreedOnOneThreadServesAnother) {
  constexpr std::size_t kSize = 123'456;
  const std::uint8_t* freed = nullptr;
  std::thread([&] {
    auto b = Bytes::uninitialized(kSize);
    ASSERT_TRUE(b.has_value());
    freed = b->data();
    EXPECT_EQ(Bytes::live_bytes(), std::int64_t(kSize));
  }).join();
  const std::int64_t live = Bytes::live_bytes();
  auto mine = Bytes::uninitialized(kSize);
  ASSERT_TRUE(mine.has_value());
  EXPECT_EQ(mine->data(), freed);
  EXPECT_EQ(Bytes::live_bytes() - live, std::int64_t(kSize));
}

// Handles made on threads that have exited, and released on another, which
// also makes and drops many of its own: contents stay intact throughout, and
// every control block goes back where it can be used again.
TEST(MemoryTest, HandlesOutliveTheThreadsThatMadeThem) {
  std::vector<IndexStream> streams;
  std::vector<ColorTable> tables;
  for (int t = 0; t < 4; ++t) {
    std::thread([&, t] {
      for (int k = 0; k < 300; ++k) {
        streams.emplace_back(Bytes{std::uint8_t(t), std::uint8_t(k)});
        tables.emplace_back(std::vector<Color>{Color{std::uint8_t(t), std::uint8_t(k), 7}});
      }
    }).join();
  }
  for (int round = 0; round < 3; ++round) {
    std::vector<IndexStream> mine;
    for (int k = 0; k < 1000; ++k) mine.emplace_back(Bytes{std::uint8_t(k), 9});
    for (int k = 0; k < 1000; ++k) ASSERT_EQ(mine[k][0], std::uint8_t(k));
  }
  for (int t = 0; t < 4; ++t) {
    for (int k = 0; k < 300; ++k) {
      const std::size_t i = std::size_t(t) * 300 + k;
      ASSERT_EQ(streams[i][0], std::uint8_t(t));
      ASSERT_EQ(streams[i][1], std::uint8_t(k));
      ASSERT_EQ(tables[i][0].green, std::uint8_t(k));
    }
  }
  std::thread([&] {
    streams.clear();
    tables.clear();
  }).join();
}

TEST(MemoryTest, CopiesAroundTheCacheAreExactAtEveryAlignmentAndTail) {
  // Sizes below the streaming threshold, at it, and past it by a tail that
  // is no whole vector; source and destination at every offset in a vector.
  constexpr std::size_t kThreshold = std::size_t(256) << 10;
  for (const std::size_t size : {std::size_t(0), std::size_t(63), kThreshold, kThreshold + 77}) {
    for (const std::size_t shift : {0, 1, 7, 15}) {
      std::vector<std::uint8_t> in(size + 16), out(size + 32, 0xEE);
      for (std::size_t k = 0; k < in.size(); ++k) in[k] = static_cast<std::uint8_t>(k * 131 + shift);
      for (const bool streaming : {false, true}) {
        std::fill(out.begin(), out.end(), 0xEE);
        quickgif::copy_bytes(out.data() + shift, in.data() + 15 - shift, size, streaming);
        EXPECT_TRUE(std::equal(in.begin() + 15 - shift, in.begin() + 15 - shift + size, out.begin() + shift))
            << size << " " << shift << " " << streaming;
        // Nothing outside the destination is written.
        EXPECT_TRUE(std::all_of(out.begin(), out.begin() + shift, [](std::uint8_t b) { return b == 0xEE; }));
        EXPECT_TRUE(std::all_of(out.begin() + shift + size, out.end(), [](std::uint8_t b) { return b == 0xEE; }));
      }
    }
  }
}

}  // namespace
