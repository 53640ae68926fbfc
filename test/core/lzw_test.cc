// Image-data decompression: the code stream rules, where decoding stops and
// where the block loop resumes, cut and zero fill, de-interlacing, round
// trips through the encoder and a cross-check against the literal reference.
#include <gtest/gtest.h>

#include <random>

#include "decode_support.h"
#include "lzw.h"
#include "reference_lzw.h"

namespace {

using testgif::ByteVec;
using testgif::Code;
using testgif::decode;
using testgif::GifBuilder;
using testgif::indices_of;
using testgif::pack_codes;
using testgif::single_image_gif;
using testgif::to_vector;
using Indices = std::vector<std::uint8_t>;

// The width a code j (1 for the first code after a clear) is read at when
// every code before it since the clear was neither clear nor end: each code
// after the first adds entry clear + j, and the width grows once entry
// 2^w - 1 is in the table, up to 12 bits.
int width_for_code(int m, std::uint32_t j) {
  const std::uint32_t clear = 1u << m;
  int w = m + 1;
  while (w < 12 && j > (1u << w) - 1 - clear) ++w;
  return w;
}

// Literal codes after a leading clear, each at the width the decoder expects.
std::vector<Code> literal_codes(int m, const Indices& values) {
  std::vector<Code> codes{{1u << m, m + 1}};
  for (std::uint32_t j = 1; j <= values.size(); ++j) codes.push_back({values[j - 1], width_for_code(m, j)});
  return codes;
}

TEST(LzwTest, CodeEqualToNextFreeEntry) {
  // m = 2: clear, 1, then 6 (not yet in the table): its string is the
  // previous string followed by that string's first byte.
  EXPECT_EQ(indices_of(single_image_gif(3, 1, 2, pack_codes({4, 1, 6, 5}, 3))), (Indices{1, 1, 1}));
  // Longer chains: 1, then 6 = 11, then 7 = 111. Adding entry 7 widens
  // codes to 4 bits.
  EXPECT_EQ(indices_of(single_image_gif(6, 1, 2, pack_codes({{4, 3}, {1, 3}, {6, 3}, {7, 3}, {5, 4}}))),
            (Indices{1, 1, 1, 1, 1, 1}));
  // 2, 3, then 7 = 3 3 (entry 6 = 2 3), then 6 at 4 bits.
  EXPECT_EQ(indices_of(single_image_gif(6, 1, 2, pack_codes({{4, 3}, {2, 3}, {3, 3}, {7, 3}, {6, 4}, {5, 4}}))),
            (Indices{2, 3, 3, 3, 2, 3}));
}

TEST(LzwTest, StreamWithoutLeadingClear) {
  EXPECT_EQ(indices_of(single_image_gif(3, 1, 2, pack_codes({1, 6, 5}, 3))), (Indices{1, 1, 1}));
  const Indices image = {0, 1, 2, 3, 3, 2, 1, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3};
  testgif::EncodeOptions no_clear;
  no_clear.leading_clear = false;
  EXPECT_EQ(indices_of(single_image_gif(20, 1, 2, testgif::lzw_encode(image, 2, no_clear))), image);
  EXPECT_EQ(indices_of(single_image_gif(20, 1, 2, testgif::lzw_encode(image, 2))), image);
}

TEST(LzwTest, CodeSizeGrowthPoints) {
  // m = 2: codes 1-3 at 3 bits (the third adds entry 7), 4-11 at 4 bits (the
  // eleventh adds entry 15), then 5 bits. Literal values make a misread
  // width show as wrong indices.
  {
    const Indices v = {1, 2, 3, 0, 3, 2, 1, 0, 1, 3, 2, 0, 2, 1};
    std::vector<Code> codes = {{4, 3}, {1, 3}, {2, 3}, {3, 3}, {0, 4}, {3, 4}, {2, 4}, {1, 4},
                               {0, 4}, {1, 4}, {3, 4}, {2, 4}, {0, 5}, {2, 5}, {1, 5}, {5, 5}};
    EXPECT_EQ(indices_of(single_image_gif(14, 1, 2, pack_codes(codes))), v);
    // The width rule used for the longer streams below agrees with this list.
    const auto derived = literal_codes(2, v);
    for (std::size_t i = 0; i < derived.size(); ++i) EXPECT_EQ(derived[i].bits, codes[i].bits) << i;
  }
  // m = 8: 9 bits up to the code that adds entry 511 (the 255th), then 10.
  {
    Indices v;
    for (int j = 0; j < 300; ++j) v.push_back(static_cast<std::uint8_t>((j * 37 + 11) & 0xFF));
    std::vector<Code> codes = {{256, 9}};
    for (std::uint32_t j = 1; j <= 300; ++j) codes.push_back({v[j - 1], j <= 255 ? 9 : 10});
    codes.push_back({257, 10});
    EXPECT_EQ(indices_of(single_image_gif(300, 1, 8, pack_codes(codes))), v);
  }
  // Growth all the way to 12 bits, for every m from 2 to 11.
  for (int m = 2; m <= 11; ++m) {
    Indices v;
    const std::uint32_t clear = 1u << m;
    for (std::uint32_t j = 0; j < 4200; ++j) v.push_back(static_cast<std::uint8_t>((j * 7 + j / 5) % std::min(clear, 256u)));
    auto codes = literal_codes(m, v);
    codes.push_back({clear + 1, 12});
    EXPECT_EQ(indices_of(single_image_gif(4200, 1, m, pack_codes(codes))), v) << "m " << m;
  }
}

TEST(LzwTest, FullTableKeepsTwelveBitsUntilClear) {
  // m = 2: literal codes fill the table; the 4091st adds entry 4095.
  Indices v;
  for (std::uint32_t j = 0; j < 4095; ++j) v.push_back(static_cast<std::uint8_t>((j + j / 3) & 3));
  auto codes = literal_codes(2, v);
  ASSERT_EQ(codes.back().bits, 12);
  Indices want = v;
  // Entry 4095 is the 4090th literal followed by the 4091st: no entry was
  // added after it, and codes are still 12 bits wide.
  codes.push_back({4095, 12});
  want.push_back(v[4089]);
  want.push_back(v[4090]);
  codes.push_back({4094, 12});  // the 4089th and 4090th literals
  want.push_back(v[4088]);
  want.push_back(v[4089]);
  // Clear: back to 3 bits and a fresh first code.
  codes.push_back({4, 12});
  codes.push_back({2, 3});
  codes.push_back({3, 3});
  codes.push_back({6, 3});  // the entry just added: 2 3
  codes.push_back({5, 4});  // 4 bits: entry 7 was added by the code before
  want.insert(want.end(), {2, 3, 2, 3});
  const std::uint16_t n = static_cast<std::uint16_t>(want.size());
  EXPECT_EQ(indices_of(single_image_gif(n, 1, 2, pack_codes(codes))), want);
}

TEST(LzwTest, ClearResetsWidthAndTable) {
  // m = 2: 3 bits until entry 7, a clear at 4 bits, then 3 bits again.
  const std::vector<Code> codes = {{4, 3}, {1, 3}, {2, 3}, {3, 3}, {0, 4}, {4, 4}, {2, 3}, {1, 3}, {5, 3}};
  EXPECT_EQ(indices_of(single_image_gif(6, 1, 2, pack_codes(codes))), (Indices{1, 2, 3, 0, 2, 1}));
  // Two clears in a row change nothing.
  EXPECT_EQ(indices_of(single_image_gif(2, 1, 2, pack_codes({4, 4, 1, 2, 5}, 3))), (Indices{1, 2}));
}

TEST(LzwTest, EarlyEndsAndZeroFill) {
  struct Case {
    const char* name;
    std::uint16_t width;
    int m;
    ByteVec codes;
    Indices want;
  };
  const std::vector<Case> cases = {
      // m = 3: four 4-bit codes fill two bytes exactly, then the terminator.
      {"terminator before enough indices", 8, 3, pack_codes({8, 5, 6, 7}, 4), {5, 6, 7, 0, 0, 0, 0, 0}},
      {"end code before enough indices", 5, 2, pack_codes({4, 3, 2, 5, 1, 1}, 3), {3, 2, 0, 0, 0}},
      // After clear the next free entry is 6: 7 is above it.
      {"code above the next free entry", 4, 2, pack_codes({4, 1, 7, 2, 3, 5}, 3), {1, 0, 0, 0}},
      // Entry 7 widens codes to 4 bits; after 0 the next free entry is 9.
      {"code above the next free entry later", 5, 2,
       pack_codes({{4, 3}, {1, 3}, {2, 3}, {3, 3}, {0, 4}, {10, 4}, {2, 4}, {5, 4}}), {1, 2, 3, 0, 0}},
      // A first code that is not a literal ends decoding, at the start or
      // after a clear.
      {"first code is the next free entry", 3, 2, pack_codes({4, 6, 1, 2, 5}, 3), {0, 0, 0}},
      {"first code after clear is the next free entry", 4, 2, pack_codes({4, 1, 2, 4, 6, 1, 5}, 3),
       {1, 2, 0, 0}},
      {"end code first", 2, 2, pack_codes({4, 5, 1, 1}, 3), {0, 0}},
      {"no data at all", 3, 2, {}, {0, 0, 0}},
      {"more indices than the image holds", 3, 2, pack_codes({4, 1, 2, 3, 0, 1, 5}, 3), {1, 2, 3}},
  };
  for (const auto& c : cases) EXPECT_EQ(indices_of(single_image_gif(c.width, 1, c.m, c.codes)), c.want) << c.name;
}

TEST(LzwTest, MinimumCodeSizesZeroAndOne) {
  // m = 1: clear 2, end 3, 2-bit codes.
  EXPECT_EQ(indices_of(single_image_gif(3, 1, 1, pack_codes({2, 1, 0, 1, 3}, 2))), (Indices{1, 0, 1}));
  // m = 1 after entry 7: the width grows to 3 bits but the mask becomes
  // 3 + 8 = 0b1011, so the code also takes the lowest bit of the next one:
  // a 1 followed by the end code (lowest bit 1) reads as 9, above the next
  // free entry 8, and ends decoding before that 1.
  {
    std::vector<Code> codes = {{2, 2}, {1, 2}, {0, 2}, {1, 2}, {1, 2}, {0, 2}, {1, 3}, {3, 3}};
    EXPECT_EQ(indices_of(single_image_gif(6, 1, 1, pack_codes(codes))), (Indices{1, 0, 1, 1, 0, 0}));
    // With a 0 after it instead, the 1 is read.
    codes.back() = {0, 3};
    EXPECT_EQ(indices_of(single_image_gif(6, 1, 1, pack_codes(codes))), (Indices{1, 0, 1, 1, 0, 1}));
  }
  // m = 0: clear 1, the only literal is 0; every index is 0, and the
  // stream's length still follows the image size.
  EXPECT_EQ(indices_of(single_image_gif(4, 1, 0, pack_codes({1, 0, 0, 0}, 1))), (Indices{0, 0, 0, 0}));
}

TEST(LzwTest, MinimumCodeSizeElevenUsesTwelveBitsFromTheStart) {
  std::vector<Code> codes = {{2048, 12}};
  Indices want;
  for (auto x : {7u, 2047u, 0u, 1024u}) {
    codes.push_back({x, 12});
    want.push_back(static_cast<std::uint8_t>(x & 0xFF));
  }
  codes.push_back({2049, 12});
  EXPECT_EQ(indices_of(single_image_gif(4, 1, 11, pack_codes(codes))), want);
}

// Where the block loop resumes after an image. The data uses m = 7, so each
// code is one byte. A "visible" sub-block has 59 bytes: its size byte is
// 0x3B, so a block loop that resumes on it ends the file there, and the
// graphic control extension placed after the image data never opens its
// frame.
struct CursorCase {
  const char* name;
  std::uint16_t width, height;
  std::vector<ByteVec> blocks;
  Indices want;
  bool probe_seen;
};

ByteVec visible(ByteVec head) {
  head.resize(0x3B, 0x00);
  return head;
}

TEST(LzwCursorTest, WhereTheBlockLoopResumes) {
  const std::uint8_t C = 128, E = 129;
  const std::vector<CursorCase> cases = {
      // The first literal is not counted: after the fourth the count is 3,
      // so the end code is read; the loop passes over the terminator.
      {"2x2 in one sub-block", 2, 2, {{C, 1, 2, 3, 4, E}}, {1, 2, 3, 4}, true},
      {"end code read from the next sub-block", 2, 2, {{C, 1, 2, 3, 4}, visible({E})}, {1, 2, 3, 4}, true},
      {"count reached: next sub-block untouched", 2, 2, {{C, 1, 2, 3, 4, 5}, visible({E})}, {1, 2, 3, 4}, false},
      {"code above next free: rest left", 2, 2, {{C, 1, 200}, visible({E})}, {1, 0, 0, 0}, false},
      {"first code not a literal: rest left", 2, 2, {{C, 130}, visible({E})}, {0, 0, 0, 0}, false},
      {"end code: rest left", 2, 2, {{C, 1, E}, visible({E})}, {1, 0, 0, 0}, false},
      {"terminator: loop goes on after it", 2, 2, {{C, 1, 2}}, {1, 2, 0, 0}, true},
      // Every clear makes the next code uncounted, so decoding runs past
      // the image's size and reads the end code from the next sub-block.
      {"first codes after clears", 2, 1, {{C, 1, C, 2, C, 3}, visible({E})}, {1, 2}, true},
      // A string cut off by the count: the rest of it is never emitted.
      {"count reached within a string", 3, 1, {{C, 1, 130, 130}, visible({E})}, {1, 1, 1}, false},
      // No sub-block is read for an empty image.
      {"zero width", 0, 5, {visible({C, 1, E})}, {}, false},
      {"zero height", 5, 0, {visible({C, 1, E})}, {}, false},
  };
  for (const auto& c : cases) {
    GifBuilder b;
    b.start().gce(0, 1, 0).descriptor(c.width, c.height).raw({7});
    for (const auto& block : c.blocks) b.sub_block(block);
    b.terminator().gce(0, 77, 0).trailer();
    auto r = decode(b.bytes());
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.error();
    ASSERT_EQ(r->frames.size(), c.probe_seen ? 2u : 1u) << c.name;
    EXPECT_EQ(to_vector(r->frames[0].indexStream), c.want) << c.name;
    if (c.probe_seen) {
      EXPECT_EQ(r->frames[1].gcd.delayTime, 77u) << c.name;
    }
  }
}

TEST(LzwCursorTest, LeftoverSubBlocksAreIntroducers) {
  // Decoding stops in the first sub-block; the next one's size byte 0x21
  // and its bytes form a graphic control extension.
  GifBuilder b;
  b.start().gce(0, 1, 0).descriptor(2, 2).raw({2});
  b.sub_block(pack_codes({4, 1, 7}, 3));
  b.raw({0x21, 0xF9, 0x04, 0x00, 0x05, 0x00, 0x00, 0x00}).trailer();
  auto r = decode(b.bytes());
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r->frames.size(), 2u);
  EXPECT_EQ(to_vector(r->frames[0].indexStream), (Indices{1, 0, 0, 0}));
  EXPECT_EQ(r->frames[1].gcd.delayTime, 5u);
  // The same for an empty image: its first sub-block is an image, which
  // opens a frame of its own.
  GifBuilder z;
  z.start().gce(0, 1, 0).descriptor(0, 3).raw({2});
  z.raw({0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0x00, 0x02}).sub_block(pack_codes({4, 3, 5}, 3)).terminator().trailer();
  auto rz = decode(z.bytes());
  ASSERT_TRUE(rz.ok()) << rz.error();
  ASSERT_EQ(rz->frames.size(), 2u);
  EXPECT_EQ(rz->frames[0].im.height, 3u);
  EXPECT_TRUE(rz->frames[0].indexStream.empty());
  EXPECT_EQ(rz->frames[1].gcd, quickgif::GraphicsControlExtension{});
  EXPECT_EQ(rz->frames[1].im.width, 1u);
  EXPECT_EQ(to_vector(rz->frames[1].indexStream), (Indices{3}));
}

TEST(LzwCursorTest, DecodingReadsNoMoreThanItNeeds) {
  // The count is reached inside the only sub-block; the file ends there,
  // so the failure is the block loop's, not the image data's.
  ByteVec f = GifBuilder().start().gce().descriptor(2, 2).raw({7}).sub_block({128, 1, 2, 3, 4, 5}).bytes();
  EXPECT_EQ(testgif::error_of(f), "Unable to get introducer, the file is corrupted");
  // One index short: the decoder needs another sub-block size byte.
  ByteVec g = GifBuilder().start().gce().descriptor(2, 2).raw({7}).sub_block({128, 1, 2, 3, 4}).bytes();
  EXPECT_EQ(testgif::error_of(g), "Unable to get data_sub_blocks_count in handle_image_descriptor, the file is corrupted");
  ByteVec h = GifBuilder().start().gce().descriptor(2, 2).raw({7}).sub_block({128, 1, 2, 3, 4}).raw({9, 129}).bytes();
  EXPECT_EQ(testgif::error_of(h), "Unable to get block in handle_image_descriptor, the file is corrupted");
}

TEST(InterlaceTest, NineRowsOneWide) {
  // Decoded rows 0..8 land on display rows 0, 8, 4, 2, 6, 1, 3, 5, 7.
  const Indices decoded = {0, 1, 2, 3, 4, 5, 6, 7, 8};
  const ByteVec codes = testgif::lzw_encode(decoded, 4);
  EXPECT_EQ(indices_of(single_image_gif(1, 9, 4, codes, true)), (Indices{0, 5, 3, 6, 2, 7, 4, 8, 1}));
  EXPECT_EQ(indices_of(single_image_gif(1, 9, 4, codes, false)), decoded);
}

TEST(InterlaceTest, ZeroFillComesBeforeRowsAreMoved) {
  // Three decoded rows of nine: they are display rows 0, 8 and 4.
  const ByteVec codes = pack_codes({16, 1, 2, 3, 17}, 5);
  EXPECT_EQ(indices_of(single_image_gif(1, 9, 4, codes, true)), (Indices{1, 0, 0, 0, 3, 0, 0, 0, 2}));
}

// Blocks freed by an earlier image come back with its indices in them: what
// the data of a cut image does not reach must still read zero, in place or
// through fresh pages, interlaced or not.
TEST(InterlaceTest, CutImageInReusedBlocksReadsZeroPastItsData) {
  for (auto [w, h] : {std::pair{37, 20}, std::pair{300, 40}, std::pair{1000, 100}}) {
    for (bool interlaced : {false, true}) {
      const auto width = static_cast<std::uint16_t>(w), height = static_cast<std::uint16_t>(h);
      const Indices full(std::size_t(w) * h, 5);
      ASSERT_EQ(indices_of(single_image_gif(width, height, 4, testgif::lzw_encode(full, 4), interlaced)),
                full);
      Indices cut(std::size_t(w) * 3 / 2, 0);
      for (std::size_t k = 0; k < cut.size(); ++k) cut[k] = static_cast<std::uint8_t>(1 + k % 7);
      Indices want = cut;
      want.resize(full.size(), 0);
      if (interlaced) want = testgif::deinterlace(want, w, h);
      EXPECT_EQ(indices_of(single_image_gif(width, height, 4, testgif::lzw_encode(cut, 4), interlaced)), want)
          << w << " x " << h << (interlaced ? " interlaced" : "");
    }
  }
}

TEST(InterlaceTest, EmptyInterlacedImages) {
  for (auto [w, h] : {std::pair{0, 7}, std::pair{7, 0}, std::pair{0, 0}}) {
    auto r = decode(single_image_gif(static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h), 2,
                                     pack_codes({4, 1, 5}, 3), true));
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_EQ(r->frames.size(), 1u);
    EXPECT_TRUE(r->frames[0].indexStream.empty());
  }
}

TEST(InterlaceTest, MatchesStraightforwardReordering) {
  std::mt19937 rng(1234);
  for (std::uint16_t h = 1; h <= 40; ++h) {
    for (std::uint16_t w : {1, 3, 8}) {
      Indices decoded(static_cast<std::size_t>(w) * h);
      for (auto& x : decoded) x = static_cast<std::uint8_t>(rng() & 0x0F);
      const ByteVec codes = testgif::lzw_encode(decoded, 4);
      EXPECT_EQ(indices_of(single_image_gif(w, h, 4, codes, true)), testgif::deinterlace(decoded, w, h))
          << w << "x" << h;
    }
  }
  Indices big(301 * 157);
  for (auto& x : big) x = static_cast<std::uint8_t>(rng());
  EXPECT_EQ(indices_of(single_image_gif(301, 157, 8, testgif::lzw_encode(big, 8), true)),
            testgif::deinterlace(big, 301, 157));
}

// Images for round trips: random noise, long runs (long strings and codes
// equal to the next free entry), and gradients.
std::vector<Indices> sample_images(std::size_t n, int m, std::mt19937& rng) {
  const std::uint32_t values = std::min(1u << m, 256u);
  Indices noise(n), zeros(n, 0), runs(n), ramp(n);
  for (std::size_t i = 0; i < n; ++i) {
    noise[i] = static_cast<std::uint8_t>(rng() % values);
    ramp[i] = static_cast<std::uint8_t>((i / 7) % values);
  }
  std::size_t i = 0;
  while (i < n) {
    const std::size_t len = 1 + rng() % 300;
    const auto v = static_cast<std::uint8_t>(rng() % values);
    for (std::size_t k = 0; k < len && i < n; ++k) runs[i++] = v;
  }
  return {noise, zeros, runs, ramp};
}

TEST(LzwRoundTripTest, EncoderOutputDecodesToItsInput) {
  std::mt19937 rng(42);
  for (int m = 2; m <= 8; ++m) {
    for (std::uint16_t w : {1, 17, 160}) {
      const std::uint16_t h = 120;
      for (const auto& image : sample_images(std::size_t(w) * h, m, rng)) {
        for (int variant = 0; variant < 4; ++variant) {
          testgif::EncodeOptions opt;
          opt.clear_when_full = variant != 1;
          opt.leading_clear = variant != 2;
          opt.end_code = variant != 3;
          const ByteVec codes = testgif::lzw_encode(image, m, opt);
          SCOPED_TRACE(testing::Message() << "m " << m << " width " << w << " variant " << variant);
          EXPECT_EQ(indices_of(single_image_gif(w, h, m, codes)), image);
          EXPECT_EQ(indices_of(single_image_gif(w, h, m, codes, true)), testgif::deinterlace(image, w, h));
        }
      }
    }
  }
}

TEST(LzwRoundTripTest, SubBlockSizesDoNotMatter) {
  std::mt19937 rng(7);
  const auto images = sample_images(5000, 8, rng);
  const ByteVec codes = testgif::lzw_encode(images[0], 8);
  for (std::size_t chunk : {1, 2, 59, 254, 255}) {
    const ByteVec file = GifBuilder().start().gce().descriptor(100, 50).image_data(8, codes, chunk).trailer().bytes();
    EXPECT_EQ(indices_of(file), images[0]) << chunk;
  }
}

TEST(LzwRoundTripTest, LongStringsEndingEarlyAreZeroFilled) {
  // A repeating pattern makes strings of dozens of bytes; the data stops
  // after n of the 100 x 100 indices, wherever the last string ends.
  for (std::size_t n = 2000; n < 2040; ++n) {
    Indices image(n);
    for (std::size_t i = 0; i < n; ++i) image[i] = static_cast<std::uint8_t>(1 + i % 3);
    Indices want = image;
    want.resize(100 * 100, 0);
    EXPECT_EQ(indices_of(single_image_gif(100, 100, 2, testgif::lzw_encode(image, 2))), want) << n;
  }
}

// Random code streams are compared with the literal reference: the index
// stream, the error text, and where the block loop resumes. Every sub-block
// has 59 bytes so that its size byte is 0x3B: a block loop resuming at a
// sub-block boundary before the right one ends the file there, and one
// resuming later eats into the probe extension placed at the right point.

// Garbage, damaged encoder output, or codes near the decoder's range.
ByteVec random_codes(int m, std::mt19937& rng) {
  ByteVec out;
  const int mode = static_cast<int>(rng() % 3);
  if (mode == 0) {  // raw garbage
    out.resize(rng() % 200);
    for (auto& b : out) b = static_cast<std::uint8_t>(rng());
    return out;
  }
  if (mode == 1 && m >= 2) {  // a valid stream with a few damaged bytes
    Indices image(rng() % 600);
    for (auto& x : image) x = static_cast<std::uint8_t>(rng() % (1u << std::min(m, 8)));
    testgif::EncodeOptions opt;
    opt.leading_clear = rng() % 2;
    opt.end_code = rng() % 2;
    out = testgif::lzw_encode(image, m, opt);
    for (unsigned k = rng() % 4; k > 0 && !out.empty(); --k) out[rng() % out.size()] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
    return out;
  }
  // Codes near the decoder's range at roughly the width it reads them.
  testgif::WidthTracker track(m);
  const std::uint32_t clear = 1u << m;
  std::vector<Code> codes;
  for (unsigned n = rng() % 700; n > 0; --n) {
    const unsigned pick = rng() % 100;
    std::uint32_t code;
    if (pick < 3) {
      code = clear;
    } else if (pick < 4) {
      code = clear + 1;
    } else if (pick < 6) {
      code = track.next_free() + rng() % 3;
    } else {
      code = rng() % (track.next_free() + 1);
    }
    codes.push_back({code, track.width()});
    if (code == clear) {
      track.reset();
    } else {
      track.after_code();
    }
  }
  return pack_codes(codes);
}

// Sub-blocks of 59 bytes around `payload`, ended in one of three ways.
enum class Ending { kTerminator, kNone, kCutBlock };
ByteVec visible_sub_blocks(ByteVec payload, Ending ending, std::mt19937& rng) {
  while (payload.size() % 59 != 0 || payload.empty()) payload.push_back(static_cast<std::uint8_t>(rng()));
  ByteVec data = testgif::sub_blocks_of(payload, 59);
  if (ending == Ending::kCutBlock) data.resize(data.size() - 1 - rng() % 58);
  if (ending == Ending::kTerminator) data.push_back(0);
  return data;
}

// Decodes `data` as an image's sub-blocks and compares with the reference:
// the error text, or the index stream and where the block loop resumed.
// Returns whether the reference failed.
bool expect_as_reference(int m, const ByteVec& data, std::uint16_t w, std::uint16_t h, bool interlaced) {
  const auto ref =
      testgif::reference_decompress(data.data(), data.size(), 0, static_cast<unsigned>(m), w, h, interlaced);
  GifBuilder b;
  b.start().gce(0, 1, 0).descriptor(w, h, interlaced ? 0x40 : 0x00).raw({static_cast<std::uint8_t>(m)});
  if (ref.error) {
    b.raw(data);
    EXPECT_EQ(testgif::error_of(b.bytes()), *ref.error);
    return true;
  }
  const auto cut = data.begin() + static_cast<std::ptrdiff_t>(ref.cursor);
  b.raw(ByteVec(data.begin(), cut)).gce(0, 0xC0DE, 0).raw(ByteVec(cut, data.end())).trailer();
  auto r = decode(b.bytes());
  EXPECT_TRUE(r.ok()) << r.error();
  if (!r.ok()) return false;
  EXPECT_EQ(r->frames.size(), 2u) << "the block loop resumed at the wrong place";
  if (r->frames.size() != 2) return false;
  EXPECT_EQ(r->frames[1].gcd.delayTime, 0xC0DEu);
  EXPECT_EQ(to_vector(r->frames[0].indexStream), ref.indices);
  return false;
}

TEST(LzwReferenceTest, RandomStreamsMatchTheReference) {
  std::mt19937 rng(20261220);
  int errors = 0, runs = 0;
  for (int m = 0; m <= 11; ++m) {
    for (int iter = 0; iter < 400; ++iter) {
      const unsigned pick = rng() % 8;
      const Ending ending = pick == 0 ? Ending::kNone : pick == 1 ? Ending::kCutBlock : Ending::kTerminator;
      const ByteVec data = visible_sub_blocks(random_codes(m, rng), ending, rng);
      const std::uint16_t w = static_cast<std::uint16_t>(rng() % 6 == 0 ? 0 : 1 + rng() % 24);
      const std::uint16_t h = static_cast<std::uint16_t>(rng() % 6 == 0 ? 0 : 1 + rng() % 24);
      const bool interlaced = rng() % 2;
      SCOPED_TRACE(testing::Message() << "m " << m << " iteration " << iter << " " << w << "x" << h
                                      << (interlaced ? " interlaced" : ""));
      ++runs;
      if (expect_as_reference(m, data, w, h, interlaced)) ++errors;
      if (testing::Test::HasFailure()) return;
    }
  }
  // The random streams reach both kinds of outcome.
  EXPECT_GT(errors, runs / 50);
  EXPECT_LT(errors, runs / 2);
}

// Images of more than 4096 pixels, where strings are copied in bulk: long
// random code streams that fill the table, with damage here and there.
TEST(LzwReferenceTest, LargeImagesMatchTheReference) {
  std::mt19937 rng(5150);
  for (int m = 0; m <= 11; ++m) {
    for (int iter = 0; iter < 12; ++iter) {
      testgif::WidthTracker track(m);
      const std::uint32_t clear = 1u << m;
      std::vector<Code> codes;
      const bool runs = iter % 3 == 0;  // mostly codes for long strings
      bool first = true;
      for (unsigned n = 3000 + rng() % 12000; n > 0; --n) {
        const unsigned pick = rng() % 100000;
        std::uint32_t code;
        if (pick < 100) {
          code = clear;
        } else if (pick < 104) {
          code = track.next_free() + rng() % 2;
        } else if (first) {
          code = rng() % clear;
        } else if (runs) {
          code = track.next_free() > clear + 2 ? track.next_free() - 1 - rng() % 4 : rng() % clear;
        } else {
          code = rng() % (track.next_free() + 1);
        }
        if (code == clear + 1) code = clear + 2;
        first = code == clear;
        codes.push_back({code, track.width()});
        if (code == clear) {
          track.reset();
        } else {
          track.after_code();
        }
      }
      ByteVec payload = pack_codes(codes);
      if (m < 2) {
        // The width rule above does not hold for these code sizes; sparse
        // bits instead make mostly literal 0 and 1 codes and few clears.
        for (auto& b : payload) b = static_cast<std::uint8_t>(rng() & rng() & rng() & (m == 1 ? 0x55 : 0xFF));
      }
      const Ending ending = iter % 4 == 1 ? Ending::kNone : Ending::kTerminator;
      const ByteVec data = visible_sub_blocks(payload, ending, rng);
      const std::uint16_t w = static_cast<std::uint16_t>(64 + rng() % 200);
      const std::uint16_t h = static_cast<std::uint16_t>(64 + rng() % 300);
      const bool interlaced = iter % 2 == 1;
      SCOPED_TRACE(testing::Message() << "m " << m << " iteration " << iter << " " << w << "x" << h
                                      << (interlaced ? " interlaced" : ""));
      expect_as_reference(m, data, w, h, interlaced);
      if (testing::Test::HasFailure()) return;
    }
  }
}

}  // namespace

// A stream that the data does not fill is taken uninitialized and zeroed
// afterwards: in place for a short tail, through a fresh block for a long
// one. Freeing a dirty block of the same size first makes the allocator hand
// back memory that is not zero, so that a byte left unwritten shows.
TEST(LzwTest, ZeroFillOfShortAndLongTails) {
  for (const auto& [width, height] : std::vector<std::pair<std::uint16_t, std::uint16_t>>{{300, 200}, {400, 400}, {65535, 2}}) {
    const std::size_t total = std::size_t(width) * height;
    { std::vector<std::uint8_t> dirty(total, 0xAB); }
    const Indices got = indices_of(single_image_gif(width, height, 2, pack_codes({4, 1, 2, 3, 5}, 3)));
    ASSERT_EQ(got.size(), total) << width << "x" << height;
    EXPECT_EQ((Indices(got.begin(), got.begin() + 4)), (Indices{1, 2, 3, 0})) << width << "x" << height;
    EXPECT_EQ(std::count(got.begin(), got.end(), 0), std::ptrdiff_t(total - 3)) << width << "x" << height;
  }
}

namespace {

// find_data_end takes the codes that decompress_image takes, writing
// nothing: on any data (valid streams, and random bytes, which hold end
// codes, codes not in the table and early clears) it stops where the decoder
// stops, with the same failure.
TEST(LzwTest, FindingTheEndStopsWhereDecodingStops) {
  std::mt19937 rng(33);
  std::size_t stopped_early = 0;
  for (int k = 0; k < 4000; ++k) {
    const unsigned m = k % 13;  // 12 fails at once
    const std::uint32_t width = 1 + rng() % 70, height = 1 + rng() % 40;
    ByteVec data;
    if (k % 3 == 0 && m >= 1 && m <= 8) {
      Indices indices(std::size_t(width) * height);
      for (auto& i : indices) i = static_cast<std::uint8_t>(rng() % (1u << m));
      data = testgif::lzw_encode(indices, static_cast<int>(m));
      data.resize(data.size() - rng() % 3);  // sometimes cut before the end code
    } else {
      data.resize(rng() % 900);
      for (auto& b : data) b = static_cast<std::uint8_t>(rng());
    }
    ByteVec blocks;
    for (std::size_t at = 0; at < data.size();) {
      const std::size_t n = std::min<std::size_t>(1 + rng() % 255, data.size() - at);
      blocks.push_back(static_cast<std::uint8_t>(n));
      blocks.insert(blocks.end(), data.begin() + std::ptrdiff_t(at), data.begin() + std::ptrdiff_t(at + n));
      at += n;
    }
    if (k % 5 != 0) blocks.push_back(0);  // else the input ends without a terminator
    SCOPED_TRACE(k);
    std::size_t decoded_at = 0, found_at = 0;
    auto stream = quickgif::detail::decompress_image(blocks, decoded_at, m, {width, height, false});
    auto found = quickgif::detail::find_data_end(blocks, found_at, m, std::uint64_t{width} * height);
    ASSERT_EQ(!found, stream.ok()) << (found ? found->text : stream.error());
    if (found) {
      EXPECT_EQ(found->text, stream.error());
      continue;
    }
    EXPECT_EQ(found_at, decoded_at);
    stopped_early += decoded_at < blocks.size();
  }
  EXPECT_GT(stopped_early, 500u);
}

}  // namespace
