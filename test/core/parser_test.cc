// The block structure: header, logical screen descriptor, tables, the block
// loop, the extension handlers and skip, and how frames come about.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <span>
#include <utility>

#include "quickgif/info.h"
#include "quickgif/stream.h"
#include "quickgif/texts.h"
#include "decode_support.h"

namespace {

using quickgif::Color;
using quickgif::Frame;
using quickgif::Gif;
using testgif::ByteVec;
using testgif::bytes_of;
using testgif::decode;
using testgif::error_of;
using testgif::expect_texts;
using testgif::GifBuilder;
using testgif::pack_codes;
using testgif::to_vector;

ByteVec cat(ByteVec a, const ByteVec& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Header, a 1x1 screen without global table.
ByteVec screen() { return GifBuilder().start().bytes(); }

// Image data for a 1x1 image that decodes to index `v` (m = 2).
ByteVec one_pixel_data(std::uint8_t v) { return pack_codes({4, v, 5}, 3); }

GifBuilder& one_pixel_image(GifBuilder& b, std::uint8_t v = 1, std::uint8_t packed = 0) {
  return b.descriptor(1, 1, packed).image_data(2, one_pixel_data(v));
}

const char* const kCorrupt = ", the file is corrupted";
std::string lsd_text(const char* field) {
  return std::string("Unable to get ") + field + " in handle_logical_screen_descriptor" + kCorrupt;
}
std::string image_text(const char* field) {
  return std::string("Unable to get ") + field + " in handle_image_descriptor" + kCorrupt;
}
std::string gce_text(const char* field) {
  return std::string("Unable to get ") + field + " in handle_graphic_control_extension" + kCorrupt;
}
const std::string kIntroducer = "Unable to get introducer, the file is corrupted";
const std::string kSkip = "Unable to get data_sub_blocks_count in skip, the file is corrupted";

TEST(HeaderTest, EachMissingFieldHasItsText) {
  const ByteVec full = GifBuilder().header().lsd(0x0201, 0x0403, 0, 7, 9).bytes();
  auto prefix = [&](std::size_t n) { return ByteVec(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n)); };
  const std::string signature = "Unable to get file signature, the file is corrupted";
  const std::string version = "Unable to get file's version, the file is corrupted";
  expect_texts({
      {"0 bytes", prefix(0), signature},
      {"1 byte", prefix(1), signature},
      {"2 bytes", prefix(2), signature},
      {"3 bytes", prefix(3), version},
      {"GIF8", prefix(4), version},
      {"GIF89", prefix(5), version},
      {"header only", prefix(6), lsd_text("gif width")},
      {"one width byte", prefix(7), lsd_text("gif width")},
      {"width", prefix(8), lsd_text("gif height")},
      {"one height byte", prefix(9), lsd_text("gif height")},
      {"height", prefix(10), lsd_text("packed_field")},
      {"packed", prefix(11), lsd_text("background_color_index")},
      {"background", prefix(12), lsd_text("pixel_aspect_ratio")},
      {"no block after the screen", prefix(13), kIntroducer},
  });
}

TEST(HeaderTest, SignatureMustBeUpperCaseGif) {
  expect_texts({
      {"BM6", bytes_of("BM6\x01\x02\x03\x04"), "Invalid file signature, got BM6"},
      {"lower case", bytes_of("gif89a"), "Invalid file signature, got gif"},
      {"only the three bytes are shown", bytes_of("GIX89a\x01\x00"), "Invalid file signature, got GIX"},
      {"short file still checks the signature", bytes_of("PNG"), "Invalid file signature, got PNG"},
      {"well-formed multi-byte text", {0xC3, 0xA9, 'X', '8', '9', 'a'}, "Invalid file signature, got \xC3\xA9X"},
  });
}

// Each row: three bytes placed first as the signature, then as the version.
struct Utf8Case {
  ByteVec field;
  std::string text;
};
const std::vector<Utf8Case>& three_byte_utf8_cases() {
  static const std::vector<Utf8Case> cases = {
      {{0x89, 'P', 'N'}, "invalid utf-8 sequence of 1 bytes from index 0"},
      {{0x41, 0xE2, 0x82}, "incomplete utf-8 byte sequence from index 1"},
      {{0xE0, 0xA0, 0x41}, "invalid utf-8 sequence of 2 bytes from index 0"},
      {{0x80, 'I', 'F'}, "invalid utf-8 sequence of 1 bytes from index 0"},    // lone continuation
      {{0xC0, 0x80, 'F'}, "invalid utf-8 sequence of 1 bytes from index 0"},   // overlong lead
      {{0xC1, 0xBF, 'F'}, "invalid utf-8 sequence of 1 bytes from index 0"},
      {{0xF5, 0x80, 0x80}, "invalid utf-8 sequence of 1 bytes from index 0"},  // above U+10FFFF
      {{0xFF, 'I', 'F'}, "invalid utf-8 sequence of 1 bytes from index 0"},
      {{0xE0, 0x80, 0x80}, "invalid utf-8 sequence of 1 bytes from index 0"},  // overlong 3-byte
      {{0xED, 0xA0, 0x80}, "invalid utf-8 sequence of 1 bytes from index 0"},  // surrogate
      {{0xF0, 0x80, 0x80}, "invalid utf-8 sequence of 1 bytes from index 0"},  // overlong 4-byte
      {{0xF4, 0x90, 0x80}, "invalid utf-8 sequence of 1 bytes from index 0"},  // above U+10FFFF
      {{'G', 0xC3, 0x28}, "invalid utf-8 sequence of 1 bytes from index 1"},
      {{'G', 'I', 0xC3}, "incomplete utf-8 byte sequence from index 2"},
      {{0xE1, 0x80, 'F'}, "invalid utf-8 sequence of 2 bytes from index 0"},
      {{0xED, 0x9F, 0x41}, "invalid utf-8 sequence of 2 bytes from index 0"},
      {{0xF0, 0x90, 0x80}, "incomplete utf-8 byte sequence from index 0"},
      {{0xF4, 0x8F, 0xBF}, "incomplete utf-8 byte sequence from index 0"},
      {{0xF1, 0x80, 'F'}, "invalid utf-8 sequence of 2 bytes from index 0"},
      {{0xE2, 0x82, 0xAC}, ""},  // well-formed: the euro sign
      {{0xC3, 0xA9, 0xFF}, "invalid utf-8 sequence of 1 bytes from index 2"},
      {{0xC3, 0xA9, 0xC3}, "incomplete utf-8 byte sequence from index 2"},
  };
  return cases;
}

TEST(HeaderTest, SignatureUtf8Texts) {
  for (const auto& c : three_byte_utf8_cases()) {
    const ByteVec file = cat(c.field, bytes_of("89a\x01\x00\x01\x00\x00\x00\x00;"));
    // A well-formed signature other than GIF fails the signature test next.
    const std::string expected =
        c.text.empty() ? "Invalid file signature, got " + std::string(c.field.begin(), c.field.end()) : c.text;
    EXPECT_EQ(error_of(file), expected) << testing::PrintToString(c.field);
  }
}

TEST(HeaderTest, Utf8ChecksStopAtTheFieldsEnd) {
  // The byte after each field would complete the character.
  EXPECT_EQ(error_of({'G', 'I', 0xC3, 0xA9, '9', 'a', 1, 0, 1, 0, 0, 0, 0, 0x3B}),
            "incomplete utf-8 byte sequence from index 2");
  EXPECT_EQ(error_of({'G', 'I', 'F', '8', '9', 0xE2, 0x82, 0xAC, 1, 0, 0, 0, 0, 0x3B}),
            "incomplete utf-8 byte sequence from index 2");
}

TEST(HeaderTest, VersionUtf8Texts) {
  for (const auto& c : three_byte_utf8_cases()) {
    const ByteVec file = GifBuilder().raw(bytes_of("GIF")).raw(c.field).lsd(1, 1).trailer().bytes();
    auto r = decode(file);
    if (c.text.empty()) {
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(r->version, std::string(c.field.begin(), c.field.end()));
    } else {
      ASSERT_FALSE(r.ok()) << testing::PrintToString(c.field);
      EXPECT_EQ(r.error(), c.text) << testing::PrintToString(c.field);
    }
  }
}

TEST(HeaderTest, AnyWellFormedVersionIsStoredUnchanged) {
  for (const char* v : {"87a", "89a", "xyz", "\xC3\xA9!"}) {
    auto r = decode(GifBuilder().header("GIF", v).lsd(1, 1).trailer().bytes());
    ASSERT_TRUE(r.ok()) << v << ": " << r.error();
    EXPECT_EQ(r->version, v);
  }
}

TEST(LogicalScreenTest, FieldsAndPackedByte) {
  struct Case {
    std::uint8_t packed;
    bool global;
    std::uint32_t resolution;
    bool sorted;
    std::uint32_t size;
    std::size_t entries;
  };
  for (const Case& c : std::vector<Case>{{0xF7, true, 7, false, 7, 256},
                                         {0x00, false, 0, false, 0, 0},
                                         {0x5A, false, 5, true, 2, 0},
                                         {0x80, true, 0, false, 0, 2},
                                         {0x8B, true, 0, true, 3, 16}}) {
    GifBuilder b;
    b.header().lsd(0x0201, 0x0403, c.packed, 0xFE, 0x31).table(c.entries, 5).trailer();
    auto r = decode(b.bytes());
    ASSERT_TRUE(r.ok()) << r.error();
    const auto& lsd = r->lsd;
    SCOPED_TRACE(int(c.packed));
    EXPECT_EQ(lsd.width, 0x0201u);
    EXPECT_EQ(lsd.height, 0x0403u);
    EXPECT_EQ(lsd.globalColorFlag, c.global);
    EXPECT_EQ(lsd.colorResolution, c.resolution);
    EXPECT_EQ(lsd.sortedFlag, c.sorted);
    EXPECT_EQ(lsd.globalColorSize, c.size);
    EXPECT_EQ(lsd.backgroundColorIndex, 0xFEu);
    EXPECT_EQ(lsd.pixelAspectRatio, 0x31u);
    ASSERT_EQ(r->globalTable.size(), c.entries);
    for (std::size_t k = 0; k < c.entries; ++k) {
      const Color want{std::uint8_t(3 * k + 5), std::uint8_t(3 * k + 6), std::uint8_t(3 * k + 7)};
      ASSERT_EQ(r->globalTable[k], want) << k;
    }
    EXPECT_TRUE(r->frames.empty());
  }
}

TEST(LogicalScreenTest, TruncatedGlobalTable) {
  // 0x80 announces 2 entries: bytes 13..18.
  const ByteVec full = GifBuilder().header().lsd(1, 1, 0x80).table(2).bytes();
  auto upto = [&](std::size_t n) { return ByteVec(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(13 + n)); };
  expect_texts({
      {"no entry", upto(0), lsd_text("red")},
      {"red only", upto(1), lsd_text("green")},
      {"red, green", upto(2), lsd_text("blue")},
      {"one entry", upto(3), lsd_text("red")},
      {"ends after 4 bytes", upto(4), lsd_text("green")},
      {"ends after 5 bytes", upto(5), lsd_text("blue")},
      {"complete table", upto(6), kIntroducer},
  });
  // The largest table is read to its end: 768 bytes.
  const ByteVec big = GifBuilder().header().lsd(1, 1, 0x87).table(256).bytes();
  EXPECT_EQ(error_of(ByteVec(big.begin(), big.end() - 1)), lsd_text("blue"));
  EXPECT_EQ(error_of(big), kIntroducer);
}

TEST(BlockLoopTest, ExtensionAndImageTruncations) {
  const ByteVec s = screen();
  ByteVec image = GifBuilder().raw({0x2C}).raw({0x01, 0x02, 0x03, 0x04, 0x01, 0x00, 0x01, 0x00}).bytes();
  auto image_prefix = [&](std::size_t n, ByteVec tail = {}) {
    ByteVec f = cat(s, ByteVec(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(1 + n)));
    return cat(f, tail);
  };
  expect_texts({
      {"extension introducer last", cat(s, {0x21}), "Unable to get label, the file is corrupted"},
      {"separator last", image_prefix(0), image_text("image_left")},
      {"one left byte", image_prefix(1), image_text("image_left")},
      {"left", image_prefix(2), image_text("image_top")},
      {"one top byte", image_prefix(3), image_text("image_top")},
      {"top", image_prefix(4), image_text("image_width")},
      {"one width byte", image_prefix(5), image_text("image_width")},
      {"width", image_prefix(6), image_text("image_height")},
      {"one height byte", image_prefix(7), image_text("image_height")},
      {"height", image_prefix(8), image_text("packed_field")},
      {"packed, no table", image_prefix(8, {0x00}), image_text("lzw_minimum_code_size")},
      {"local table announced, none there", image_prefix(8, {0x80}), image_text("red")},
      {"local red", image_prefix(8, {0x80, 1}), image_text("green")},
      {"local red, green", image_prefix(8, {0x80, 1, 2}), image_text("blue")},
      {"one local entry of two", image_prefix(8, {0x80, 1, 2, 3}), image_text("red")},
      {"second entry red", image_prefix(8, {0x80, 1, 2, 3, 4}), image_text("green")},
      {"second entry red, green", image_prefix(8, {0x80, 1, 2, 3, 4, 5}), image_text("blue")},
      {"local table, no code size", image_prefix(8, {0x80, 1, 2, 3, 4, 5, 6}), image_text("lzw_minimum_code_size")},
      {"code size, no data", image_prefix(8, {0x00, 0x02}), image_text("data_sub_blocks_count")},
      {"sub-block cut short", image_prefix(8, {0x00, 0x02, 0x03, 0x44}), image_text("block")},
      {"complete sub-block, no terminator", image_prefix(8, {0x00, 0x02, 0x01, 0x0C}),
       image_text("data_sub_blocks_count")},
      {"image complete, no trailer", image_prefix(8, {0x00, 0x02, 0x01, 0x4C, 0x00}), kIntroducer},
      {"code size 12", image_prefix(8, {0x00, 12, 0x01, 0x00, 0x00, 0x3B}),
       "Invalid lzw_minimum_code_size in handle_image_descriptor, the file is corrupted"},
      {"code size 255", image_prefix(8, {0x00, 255, 0x01, 0x00, 0x00, 0x3B}),
       "Invalid lzw_minimum_code_size in handle_image_descriptor, the file is corrupted"},
  });
  // A code size of 12 or more fails even for an image with no pixels, whose
  // data would not be read at all.
  EXPECT_EQ(error_of(GifBuilder().start().gce().descriptor(0, 1).raw({12}).terminator().trailer().bytes()),
            "Invalid lzw_minimum_code_size in handle_image_descriptor, the file is corrupted");
}

TEST(BlockLoopTest, GraphicControlTruncations) {
  const ByteVec g = cat(screen(), {0x21, 0xF9});
  expect_texts({
      {"label last", g, gce_text("byte_size")},
      {"byte_size", cat(g, {4}), gce_text("packed_field")},
      {"packed", cat(g, {4, 0}), gce_text("delay_time")},
      {"first delay byte", cat(g, {4, 0, 1}), gce_text("delay_time")},
      {"delay", cat(g, {4, 0, 1, 0}), gce_text("transparent_color_index")},
      {"transparent index", cat(g, {4, 0, 1, 0, 5}), gce_text("block_terminator")},
      {"complete", cat(g, {4, 0, 1, 0, 5, 0}), kIntroducer},
  });
}

TEST(BlockLoopTest, OtherExtensionTruncations) {
  const ByteVec s = screen();
  const ByteVec ident = bytes_of("NETSCAPE2.0");
  expect_texts({
      {"plain text label last", cat(s, {0x21, 0x01}),
       "Unable to get block_size in handle_plain_text_extension, the file is corrupted"},
      {"plain text header, nothing after", cat(cat(s, {0x21, 0x01, 12}), ByteVec(12, 0x20)), kSkip},
      // The header is passed over unread; running past the end shows in skip.
      {"plain text header past the end", cat(s, {0x21, 0x01, 200, 1, 2}), kSkip},
      {"application label last", cat(s, {0x21, 0xFF}),
       "Unable to get block_size in handle_application_extension, the file is corrupted"},
      {"identifier cut short", cat(cat(s, {0x21, 0xFF, 11}), bytes_of("NETSCAPE")),
       "Unable to get application in handle_application_extension, the file is corrupted"},
      {"identifier, nothing after", cat(cat(s, {0x21, 0xFF, 11}), ident), kSkip},
      {"comment label last", cat(s, {0x21, 0xFE}), kSkip},
      {"comment sub-block, nothing after", cat(s, {0x21, 0xFE, 2, 'h', 'i'}), kIntroducer},
      {"comment sub-block runs past the end", cat(s, {0x21, 0xFE, 9, 'h', 'i'}), kIntroducer},
      {"comment without terminator", cat(s, {0x21, 0xFE, 1, 'h', 2, 'i', 'j', 3}), kIntroducer},
  });
}

TEST(ApplicationTest, IdentifierUtf8Texts) {
  const std::string prefix = "Attempt to get application failed: ";
  struct Case {
    ByteVec ident;
    std::string text;  // empty: accepted
  };
  const std::vector<Case> cases = {
      {bytes_of("NETSCAPE2.0"), ""},
      {{}, ""},
      {{'N', 'E', 'T', 0xFF, 'C', 'A', 'P', 'E', '2', '.', '0'}, "invalid utf-8 sequence of 1 bytes from index 3"},
      {{'a', 'b', 0xF0, 0x9F, 0x98, 0x80, 'c'}, ""},
      {{'a', 'b', 'c', 0xF0, 0x9F, 0x98}, "incomplete utf-8 byte sequence from index 3"},
      {{0xF1, 0x80, 0x80, 0x41}, "invalid utf-8 sequence of 3 bytes from index 0"},
      {{'x', 0xF4, 0x8F, 0xBF, 0xC0}, "invalid utf-8 sequence of 3 bytes from index 1"},
      {{0xC3, 0xA9, 0xE2, 0x82, 0xAC, 0xFF}, "invalid utf-8 sequence of 1 bytes from index 5"},
      {{0xE2, 0x82, 0xAC, 0xE2, 0x28}, "invalid utf-8 sequence of 1 bytes from index 3"},
      {{'a', 0xED, 0xBF, 0xBF}, "invalid utf-8 sequence of 1 bytes from index 1"},
      {{'a', 0xEF, 0xBF}, "incomplete utf-8 byte sequence from index 1"},
      {{0x00, 0x7F}, ""},
  };
  for (const auto& c : cases) {
    GifBuilder b;
    b.start().raw({0x21, 0xFF, static_cast<std::uint8_t>(c.ident.size())}).raw(c.ident);
    b.sub_block({3, 1, 0}).terminator().trailer();
    auto r = decode(b.bytes());
    if (c.text.empty()) {
      ASSERT_TRUE(r.ok()) << testing::PrintToString(c.ident) << ": " << r.error();
      EXPECT_TRUE(r->frames.empty());
    } else {
      ASSERT_FALSE(r.ok()) << testing::PrintToString(c.ident);
      EXPECT_EQ(r.error(), prefix + c.text) << testing::PrintToString(c.ident);
    }
  }
}

// A well-formed file with every kind of extension decodes as if the
// extensions were absent, apart from the frame the graphic control opens.
TEST(ExtensionTest, KnownExtensionsArePassedOverWhole) {
  GifBuilder plain;
  plain.start();
  one_pixel_image(plain.gce(0x04, 7, 0)).trailer();
  auto want = decode(plain.bytes());
  ASSERT_TRUE(want.ok()) << want.error();

  GifBuilder b;
  b.start()
      .application("NETSCAPE2.0", {{1, 0, 0}})
      .comment("a comment with ; and , and ! inside")
      .extension(0xFE, {})  // empty comment: terminator only
      // Plain text header and data holding introducer bytes that must not
      // be taken for blocks.
      .plain_text({0x3B, 0x2C, 0x21, 0x3B, 0x2C}, {{0x2C, 0x3B}})
      .gce(0x04, 7, 0);
  one_pixel_image(b)
      .application("XMP DataXMP", {ByteVec(255, 0x3B), ByteVec(40, 0x2C)})
      .trailer();
  auto got = decode(b.bytes());
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(got.value(), want.value());
}

TEST(ExtensionTest, GraphicControlTakesSixBytesWhateverItsSizes) {
  for (std::uint8_t byte_size : {0, 4, 10, 255}) {
    GifBuilder b;
    // A terminator byte of 0x2C would start an image if it were not taken
    // as part of the extension.
    b.start().gce(0x1F, 0x1234, 0xAB, byte_size, 0x2C);
    one_pixel_image(b).trailer();
    auto r = decode(b.bytes());
    ASSERT_TRUE(r.ok()) << int(byte_size) << ": " << r.error();
    ASSERT_EQ(r->frames.size(), 1u);
    EXPECT_EQ(r->frames[0].gcd.delayTime, 0x1234u);
    EXPECT_EQ(r->frames[0].gcd.transparentColorIndex, 0xABu);
    EXPECT_EQ(to_vector(r->frames[0].indexStream), std::vector<std::uint8_t>{1});
  }
}

TEST(ExtensionTest, GraphicControlPackedByte) {
  struct Case {
    std::uint8_t packed;
    std::uint32_t disposal;
    bool user;
    bool transparent;
  };
  for (const Case& c : std::vector<Case>{{0x1F, 7, true, true},
                                         {0xE0, 0, false, false},
                                         {0x0A, 2, true, false},
                                         {0x05, 1, false, true},
                                         {0xFF, 7, true, true}}) {
    auto r = decode(GifBuilder().start().gce(c.packed, 0xBEEF, 0x7E).trailer().bytes());
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_EQ(r->frames.size(), 1u);
    const auto& g = r->frames[0].gcd;
    SCOPED_TRACE(int(c.packed));
    EXPECT_EQ(g.disposalMethod, c.disposal);
    EXPECT_EQ(g.userInputFlag, c.user);
    EXPECT_EQ(g.transparentColorFlag, c.transparent);
    EXPECT_EQ(g.delayTime, 0xBEEFu);
    EXPECT_EQ(g.transparentColorIndex, 0x7Eu);
  }
}

TEST(ExtensionTest, UnknownExtensionBytesAreReadAsIntroducers) {
  // The label is consumed, so a label of 0x3B does not end the file.
  {
    GifBuilder b;
    b.start().raw({0x21, 0x3B}).gce();
    one_pixel_image(b).trailer();
    auto r = decode(b.bytes());
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->frames.size(), 1u);
  }
  // Sub-block bytes other than introducers are passed over one by one.
  {
    GifBuilder b;
    b.start().extension(0x02, {{0x00, 0x10, 0xFF}}).gce();
    one_pixel_image(b).trailer();
    auto r = decode(b.bytes());
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->frames.size(), 1u);
  }
  // A 0x3B inside its data ends the file there: the image after it is
  // never seen.
  {
    GifBuilder b;
    b.start().extension(0x02, {{0x3B}}).gce();
    one_pixel_image(b).trailer();
    auto r = decode(b.bytes());
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_TRUE(r->frames.empty());
  }
  // A 0x21 0xF9 inside its data is a graphic control extension.
  {
    auto r = decode(GifBuilder()
                        .start()
                        .extension(0x99, {{0x21, 0xF9, 4, 0x01, 0x02, 0x00, 0x09, 0x00}})
                        .trailer()
                        .bytes());
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_EQ(r->frames.size(), 1u);
    EXPECT_EQ(r->frames[0].gcd.delayTime, 2u);
    EXPECT_EQ(r->frames[0].gcd.transparentColorIndex, 9u);
  }
}

TEST(BlockLoopTest, StrayBytesAndBytesAfterTrailer) {
  GifBuilder base;
  base.start().gce(0, 3, 0);
  one_pixel_image(base, 2).trailer();
  auto want = decode(base.bytes());
  ASSERT_TRUE(want.ok()) << want.error();

  GifBuilder stray;
  stray.start().raw({0x00, 0x01, 0xFF, 0x2B, 0x3A}).gce(0, 3, 0).raw({0x20, 0x22});
  one_pixel_image(stray, 2).raw({0xF9, 0x00}).trailer();
  auto got = decode(stray.bytes());
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(got.value(), want.value());

  // Anything after the trailer, a cut-off image or extension included.
  for (const ByteVec& tail : std::vector<ByteVec>{{0x2C}, {0x21}, {0x21, 0xF9, 4}, {0xFF, 0xFF, 0x00}, {0x3B}}) {
    auto r = decode(cat(base.bytes(), tail));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value(), want.value());
  }
}

TEST(SkipTest, EdgeCases) {
  const ByteVec s = screen();
  expect_texts({
      // skip stops once the cursor reaches the last byte, and the block
      // loop reads the trailer there.
      {"last sub-block followed by the trailer", cat(s, {0x21, 0xFE, 3, 'a', 'b', 'c', 0x3B}), "<decoded>"},
      // The same stop leaves a last byte 0x21 to the block loop.
      {"last sub-block followed by 0x21", cat(s, {0x21, 0xFE, 3, 'a', 'b', 'c', 0x21}),
       "Unable to get label, the file is corrupted"},
      {"terminator then trailer", cat(s, {0x21, 0xFE, 3, 'a', 'b', 'c', 0x00, 0x3B}), "<decoded>"},
      {"sub-block ends at the end", cat(s, {0x21, 0xFE, 3, 'a', 'b', 'c'}), kIntroducer},
      {"empty comment then trailer", cat(s, {0x21, 0xFE, 0x00, 0x3B}), "<decoded>"},
      {"empty comment at the end", cat(s, {0x21, 0xFE, 0x00}), kIntroducer},
      {"several sub-blocks", cat(s, {0x21, 0xFE, 1, 'a', 2, 'b', 'c', 0, 0x3B}), "<decoded>"},
      {"application data at the end", cat(cat(s, {0x21, 0xFF, 3}), {'a', 'b', 'c', 2, 1, 1, 0x3B}), "<decoded>"},
      {"plain text data at the end", cat(s, {0x21, 0x01, 1, 0x3B, 1, 0x3B, 0x3B}), "<decoded>"},
  });
}

TEST(FrameTest, FramesComeFromGraphicControlExtensions) {
  // A graphic control extension alone: its frame has no image.
  {
    auto r = decode(GifBuilder().start().gce(0x04, 10, 3).trailer().bytes());
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_EQ(r->frames.size(), 1u);
    const Frame& f = r->frames[0];
    EXPECT_EQ(f.im, quickgif::ImageDescriptor{});
    EXPECT_TRUE(f.colorTable.empty());
    EXPECT_TRUE(f.indexStream.empty());
  }
  // Two in a row and one image: only the second holds it.
  {
    GifBuilder b;
    b.start().gce(0, 1, 0).gce(0, 2, 0);
    one_pixel_image(b, 3).trailer();
    auto r = decode(b.bytes());
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_EQ(r->frames.size(), 2u);
    EXPECT_EQ(r->frames[0].gcd.delayTime, 1u);
    EXPECT_TRUE(r->frames[0].indexStream.empty());
    EXPECT_EQ(r->frames[0].im, quickgif::ImageDescriptor{});
    EXPECT_EQ(r->frames[1].gcd.delayTime, 2u);
    EXPECT_EQ(to_vector(r->frames[1].indexStream), std::vector<std::uint8_t>{3});
    EXPECT_EQ(r->frames[1].im.width, 1u);
  }
  // An image with no graphic control extension before it opens a frame
  // with an all-zero gcd; later images fill frames opened by extensions.
  {
    GifBuilder b;
    b.start();
    one_pixel_image(b, 1).gce(0x09, 5, 6);
    one_pixel_image(b, 2).trailer();
    auto r = decode(b.bytes());
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_EQ(r->frames.size(), 2u);
    EXPECT_EQ(r->frames[0].gcd, quickgif::GraphicsControlExtension{});
    EXPECT_EQ(to_vector(r->frames[0].indexStream), std::vector<std::uint8_t>{1});
    EXPECT_EQ(r->frames[1].gcd.delayTime, 5u);
    EXPECT_EQ(r->frames[1].gcd.disposalMethod, 2u);
    EXPECT_EQ(to_vector(r->frames[1].indexStream), std::vector<std::uint8_t>{2});
  }
}

TEST(FrameTest, EveryImageIsAFrame) {
  // Blocks: 'E' a graphic control extension whose delay is its ordinal, 'I'
  // a 1x1 image whose index is its ordinal, 'C' a comment. Each expected
  // frame is {delay, index}: delay 0 means an all-zero gcd (the image opened
  // the frame), index 0 means no image.
  struct Case {
    const char* blocks;
    std::vector<std::pair<std::uint32_t, std::uint8_t>> frames;
    const char* version = "89a";
  };
  const std::vector<Case> cases = {
      {"I", {{0, 1}}},
      {"II", {{0, 1}, {0, 2}}},
      {"EII", {{1, 1}, {0, 2}}},
      {"IEI", {{0, 1}, {1, 2}}},
      {"EEI", {{1, 0}, {2, 1}}},
      {"ECI", {{1, 1}}},
      {"EIEI", {{1, 1}, {2, 2}}},
      {"EIIEI", {{1, 1}, {0, 2}, {2, 3}}},
      {"IE", {{0, 1}, {1, 0}}},
      {"E", {{1, 0}}},
      {"III", {{0, 1}, {0, 2}, {0, 3}}, "87a"},  // a GIF87a animation
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.blocks);
    GifBuilder b;
    b.header("GIF", c.version).lsd(1, 1, 0x80).table(2);
    std::uint16_t extensions = 0;
    std::uint8_t images = 0;
    for (const char* k = c.blocks; *k != '\0'; ++k) {
      if (*k == 'E') b.gce(0, ++extensions, 0);
      if (*k == 'I') one_pixel_image(b, ++images);
      if (*k == 'C') b.comment("between");
    }
    auto r = decode(b.trailer().bytes());
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_EQ(r->frames.size(), c.frames.size());
    for (std::size_t k = 0; k < c.frames.size(); ++k) {
      SCOPED_TRACE(k);
      const Frame& f = r->frames[k];
      const auto [delay, index] = c.frames[k];
      EXPECT_EQ(f.gcd, (quickgif::GraphicsControlExtension{0, false, false, delay, 0}));
      if (index == 0) {
        EXPECT_EQ(f.im, quickgif::ImageDescriptor{});
        EXPECT_TRUE(f.colorTable.empty());
        EXPECT_TRUE(f.indexStream.empty());
      } else {
        EXPECT_EQ(f.im, (quickgif::ImageDescriptor{0, 0, 1, 1, false, false}));
        EXPECT_EQ(f.colorTable, r->globalTable);
        EXPECT_EQ(to_vector(f.indexStream), std::vector<std::uint8_t>{index});
      }
    }
  }
}

TEST(FrameTest, DescriptorFieldsAndColorTables) {
  struct Case {
    std::uint8_t packed;
    bool interlace;
    bool sort;
    std::size_t local_entries;  // 0: no local table
  };
  for (const Case& c : std::vector<Case>{{0x60, true, true, 0},
                                         {0x40, true, false, 0},
                                         {0x20, false, true, 0},
                                         {0x18, false, false, 0},  // bits 3-4 are ignored
                                         {0x80, false, false, 2},
                                         {0xA2, false, true, 8},
                                         {0xDF, true, false, 256}}) {
    for (bool global : {false, true}) {
      GifBuilder b;
      b.header().lsd(9, 9, global ? 0x81 : 0x00);
      if (global) b.table(4, 200);
      b.gce().descriptor(1, 1, c.packed, 0x0102, 0x0304).table(c.local_entries, 7);
      b.image_data(2, one_pixel_data(1)).trailer();
      auto r = decode(b.bytes());
      ASSERT_TRUE(r.ok()) << r.error();
      ASSERT_EQ(r->frames.size(), 1u);
      const Frame& f = r->frames[0];
      SCOPED_TRACE(testing::Message() << int(c.packed) << " global " << global);
      EXPECT_EQ(f.im, (quickgif::ImageDescriptor{0x0102, 0x0304, 1, 1, c.interlace, c.sort}));
      if (c.local_entries == 0) {
        EXPECT_EQ(f.colorTable, r->globalTable);
        EXPECT_EQ(f.colorTable.size(), global ? 4u : 0u);
      } else {
        ASSERT_EQ(f.colorTable.size(), c.local_entries);
        EXPECT_EQ(f.colorTable.back(), (Color{std::uint32_t(3 * c.local_entries + 4) & 0xFF,
                                               std::uint32_t(3 * c.local_entries + 5) & 0xFF,
                                               std::uint32_t(3 * c.local_entries + 6) & 0xFF}));
        EXPECT_EQ(f.colorTable.front(), (Color{7, 8, 9}));
        EXPECT_EQ(r->globalTable.size(), global ? 4u : 0u);
      }
    }
  }
}

TEST(FrameTest, ImageSizeFieldsAreLittleEndian) {
  // A 258 x 3 image (0x0102) whose data is a single literal then end: the
  // rest is zero-filled to width x height.
  auto r = decode(GifBuilder().start().gce().descriptor(0x0102, 3, 0, 0xFFFF, 0x8001)
                      .image_data(2, pack_codes({4, 1, 5}, 3)).trailer().bytes());
  ASSERT_TRUE(r.ok()) << r.error();
  const Frame& f = r->frames.at(0);
  EXPECT_EQ(f.im.width, 0x0102u);
  EXPECT_EQ(f.im.height, 3u);
  EXPECT_EQ(f.im.left, 0xFFFFu);
  EXPECT_EQ(f.im.top, 0x8001u);
  ASSERT_EQ(f.indexStream.size(), 0x0102u * 3);
}

}  // namespace

namespace {

TEST(LimitTest, MaxPixelsBoundsTheSumOfAllImages) {
  // Two 3x2 images (6 pixels each) after one 1x1: 13 pixels in all.
  GifBuilder b;
  b.start(3, 2);
  one_pixel_image(b, 1);
  for (int k = 0; k < 2; ++k) b.gce().descriptor(3, 2).image_data(2, one_pixel_data(2));
  const ByteVec file = b.trailer().bytes();
  struct Case {
    std::uint64_t max_pixels;
    const char* error;  // null: decodes
  };
  for (const Case& c : std::vector<Case>{
           {UINT64_MAX, nullptr},
           {13, nullptr},
           {12, "Image too large: the images of this file hold at least 13 pixels, more than maxPixels (12)"},
           {6, "Image too large: the images of this file hold at least 7 pixels, more than maxPixels (6)"},
           {0, "Image too large: the images of this file hold at least 1 pixels, more than maxPixels (0)"},
       }) {
    SCOPED_TRACE(c.max_pixels);
    auto r = quickgif::decode_internal(file, quickgif::DecodeLimits{c.max_pixels});
    if (c.error == nullptr) {
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(r->frames.size(), 3u);
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

TEST(LimitTest, MaxFramesKeepsTheFirstFramesAsTheFullDecodeHasThem) {
  // Frames: an extension and its image; an image of its own; an extension
  // that no image follows (before the next extension); an extension whose
  // image comes after a comment. Then the file is cut.
  GifBuilder b;
  b.start(3, 2);
  b.gce(0x04, 7, 1);
  one_pixel_image(b, 1);
  one_pixel_image(b, 2);
  b.gce(0x08, 3, 0);
  b.gce(0x04, 5, 2).comment("between");
  one_pixel_image(b, 3);
  const ByteVec whole = b.trailer().bytes();
  ByteVec cut = whole;
  cut.pop_back();  // no trailer: a full decode fails for want of an introducer
  auto full = decode(whole);
  ASSERT_TRUE(full.ok()) << full.error();
  ASSERT_EQ(full->frames.size(), 4u);
  ASSERT_FALSE(decode(cut).ok());
  for (std::uint64_t n = 0; n <= 5; ++n) {
    SCOPED_TRACE(n);
    quickgif::DecodeLimits limits;
    limits.max_frames = n;
    auto r = quickgif::decode_internal(whole, limits);
    ASSERT_TRUE(r.ok()) << r.error();
    const std::size_t kept = std::min<std::size_t>(n, 4);
    EXPECT_EQ(r->frames, std::vector<Frame>(full->frames.begin(), full->frames.begin() + kept));
    EXPECT_EQ(r->lsd, full->lsd);
    // What follows the last frame kept is not read: the cut file decodes as
    // long as its trailer is not needed.
    auto from_cut = quickgif::decode_internal(cut, limits);
    EXPECT_EQ(from_cut.ok(), n < 4) << (from_cut.ok() ? "" : from_cut.error());
  }
}

TEST(LimitTest, AnImageOverTheLimitFailsBeforeItsDataIsRead) {
  // A 65535 x 65535 image whose data is cut off: with a limit, the limit is
  // what fails, and nothing of its 4 GiB is allocated; without, the cut.
  const ByteVec file = GifBuilder().start().descriptor(65535, 65535).raw({2}).bytes();
  auto limited = quickgif::decode_internal(file, quickgif::DecodeLimits{268402689});
  ASSERT_FALSE(limited.ok());
  EXPECT_EQ(limited.error(),
            "Image too large: the images of this file hold at least 4294836225 pixels, more than maxPixels (268402689)");
  EXPECT_NE(testgif::error_of(file), limited.error());
  // Zero-sized images add nothing.
  const ByteVec empty = GifBuilder().start().descriptor(0, 7).image_data(2, {}).trailer().bytes();
  EXPECT_TRUE(quickgif::decode_internal(empty, quickgif::DecodeLimits{0}).ok());
}

}  // namespace

namespace {

// The table of texts (texts.h) against what the parser really says: every
// prefix of a file with every kind of block fails with a text of the table,
// and between them the prefixes reach every truncation text it lists.
TEST(TextsTest, EveryPrefixOfAFileFailsWithATextOfTheTable) {
  GifBuilder b;
  b.header().lsd(4, 4, 0x81).table(4);
  b.gce(0x05, 7, 1).application("NETSCAPE2.0", {{1, 0, 0}}).comment("hi");
  b.plain_text({12, 0, 0, 0, 0, 4, 0, 4, 0, 1, 1, 0, 1}, {{'t'}});
  b.descriptor(2, 2, 0x81).table(4, 9).image_data(2, pack_codes({4, 1, 2, 3, 0, 5}, 3));
  const ByteVec file = b.trailer().bytes();
  ASSERT_TRUE(decode(file).ok());

  const auto in_table = [](const std::string& text) {
    if (std::find(quickgif::texts::kFixed.begin(), quickgif::texts::kFixed.end(), text) != quickgif::texts::kFixed.end()) {
      return true;
    }
    return std::any_of(quickgif::texts::kPrefixes.begin(), quickgif::texts::kPrefixes.end(),
                       [&](std::string_view prefix) { return text.rfind(prefix, 0) == 0; });
  };
  std::set<std::string> reached;
  for (std::size_t n = 0; n < file.size(); ++n) {
    const std::string text = testgif::error_of(ByteVec(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(n)));
    EXPECT_TRUE(in_table(text)) << n << " bytes: " << text;
    reached.insert(text);
  }
  // The texts that no cut of a sound file gives, and only those; each has a
  // test of its own.
  const std::set<std::string_view> elsewhere = {
      quickgif::texts::kImageInvalidLzwMinimumCodeSize.text,  // a code size above 11
      quickgif::texts::kExpandComponentTooLarge.text,         // only JavaScript can store such components
      quickgif::texts::kNoMemoryInDecode.text,
      quickgif::texts::kNoMemoryForIndexStream.text,
      quickgif::texts::kNoMemoryForRgba.text,
      quickgif::texts::kNoMemoryInReadInfo.text,
  };
  for (std::string_view text : quickgif::texts::kFixed) {
    EXPECT_NE(reached.count(std::string(text)) == 1, elsewhere.count(text) == 1)
        << (elsewhere.count(text) ? "a prefix gives, after all: " : "no prefix gives: ") << text;
  }
}

}  // namespace

namespace {

using quickgif::ErrorKind;

// The catalogue (texts.h): every entry has a name, a kind that JavaScript
// can name and a text, and no text is spelled twice, so that a text tells
// one failure and one kind.
TEST(CatalogueTest, EveryEntryHasANameAKindAndATextOfItsOwn) {
  const std::set<std::string_view> kinds = {"corrupt", "limit", "memory", "argument", "io", "aborted"};
  std::set<std::string_view> names, texts;
  for (const quickgif::texts::Text& entry : quickgif::texts::kCatalogue) {
    SCOPED_TRACE(std::string(entry.name));
    EXPECT_EQ(entry.name.substr(0, 1), "k");
    EXPECT_NE(std::string_view(entry.text), "");
    EXPECT_EQ(kinds.count(quickgif::kind_name(entry.kind)), 1u);
    EXPECT_TRUE(names.insert(entry.name).second) << "named twice";
    EXPECT_TRUE(texts.insert(entry.text).second) << "spelled twice: " << entry.text;
  }
  // The lists that tests walk are parts of it.
  for (auto list : {std::span<const std::string_view>(quickgif::texts::kFixed),
                    std::span<const std::string_view>(quickgif::texts::kPrefixes)}) {
    for (std::string_view text : list) EXPECT_EQ(texts.count(text), 1u) << text;
  }
  // Each kind has its own name.
  std::set<std::string_view> named;
  for (ErrorKind kind : {ErrorKind::kCorrupt, ErrorKind::kLimit, ErrorKind::kMemory, ErrorKind::kArgument,
                         ErrorKind::kIo, ErrorKind::kAborted}) {
    named.insert(quickgif::kind_name(kind));
  }
  EXPECT_EQ(named, kinds);
}

// A failure carries the kind of its entry through each way of reading a
// file: the whole parse, the info scan, the stream, the expansion.
TEST(CatalogueTest, FailuresCarryTheKindOfTheirEntry) {
  GifBuilder b;
  b.header().lsd(4, 4, 0x81).table(4);
  one_pixel_image(b, 1, 0);
  b.descriptor(3, 3, 0).image_data(2, pack_codes({4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5}, 3));
  const ByteVec file = b.trailer().bytes();
  const ByteVec cut(file.begin(), file.end() - 4);
  const ByteVec bmp = {'B', 'M', '6', 0, 0, 0, 0, 0};
  const quickgif::DecodeLimits four_pixels{4};

  const auto streamed = [](const ByteVec& bytes, quickgif::DecodeLimits limits) {
    quickgif::StreamDecoder decoder(limits);
    decoder.feed(bytes);
    decoder.finish();
    for (;;) {
      const auto event = decoder.next();
      if (event == quickgif::StreamDecoder::Event::kImage) decoder.decompress_pending();
      if (event == quickgif::StreamDecoder::Event::kError) {
        return std::pair(decoder.error(), decoder.error_kind());
      }
      if (event == quickgif::StreamDecoder::Event::kEnd) return std::pair(std::string("<decoded>"), ErrorKind::kIo);
      if (event == quickgif::StreamDecoder::Event::kFrame) decoder.take_frame();
    }
  };
  const auto outcome = [](const auto& r) {
    return r.ok() ? std::pair(std::string("<decoded>"), ErrorKind::kIo) : std::pair(r.error(), r.kind());
  };
  const auto parsed = outcome;
  const auto scanned = [&](const ByteVec& bytes) { return outcome(quickgif::read_info(bytes.data(), bytes.size())); };
  auto gif = quickgif::decode_internal(file);
  ASSERT_TRUE(gif.ok());
  Frame wide = gif->frames[0];
  wide.colorTable = std::vector<Color>{{0, 0, 0}, {300, 0, 0}};

  struct Case {
    const char* name;
    std::pair<std::string, ErrorKind> got;
    ErrorKind kind;
  };
  const Case cases[] = {
      {"a cut file, parsed", parsed(quickgif::decode_internal(cut)), ErrorKind::kCorrupt},
      {"a cut file, scanned", scanned(cut), ErrorKind::kCorrupt},
      {"a cut file, streamed", streamed(cut, {}), ErrorKind::kCorrupt},
      {"a BMP, parsed", parsed(quickgif::decode_internal(bmp)), ErrorKind::kCorrupt},
      {"a BMP, streamed", streamed(bmp, {}), ErrorKind::kCorrupt},
      {"over maxPixels, parsed", parsed(quickgif::decode_internal(file, four_pixels)), ErrorKind::kLimit},
      {"over maxPixels, streamed", streamed(file, four_pixels), ErrorKind::kLimit},
      {"a component above 255, expanded", outcome(wide.decode()), ErrorKind::kArgument},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NE(c.got.first, "<decoded>");
    EXPECT_EQ(quickgif::kind_name(c.got.second), quickgif::kind_name(c.kind)) << c.got.first;
    // The kind is that of the catalogue's entry whose text this is, or starts it.
    const auto entry = std::find_if(quickgif::texts::kCatalogue.begin(), quickgif::texts::kCatalogue.end(),
                                    [&](const quickgif::texts::Text& t) { return c.got.first.rfind(t.text, 0) == 0; });
    ASSERT_NE(entry, quickgif::texts::kCatalogue.end()) << c.got.first;
    EXPECT_EQ(quickgif::kind_name(entry->kind), quickgif::kind_name(c.kind));
  }
}

}  // namespace

// decode_partial keeps what was complete before damage, and nothing when the
// failure is no damage (a limit) or comes before the screen was read.
TEST(PartialTest, KeepsTheCompleteFramesOfDamageOnly) {
  // The bytes of the header and `frames` frames of 3x2.
  const auto frames_of = [](int frames) {
    GifBuilder b;
    b.start(3, 2);
    for (int k = 0; k < frames; ++k) b.gce().descriptor(3, 2).image_data(2, one_pixel_data(2));
    return b.bytes();
  };
  ByteVec whole = frames_of(3);
  whole.push_back(0x3B);
  const std::size_t first_end = frames_of(1).size();
  struct Case {
    const char* what;
    ByteVec bytes;
    quickgif::DecodeLimits limits;
    bool keeps;
    std::size_t frames;
  };
  const auto cut = [&](std::size_t n) { return ByteVec(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n)); };
  for (const Case& c : std::vector<Case>{
           {"the whole file", whole, {}, true, 3},
           {"cut before the trailer", cut(whole.size() - 1), {}, true, 3},
           {"cut inside the second extension", cut(first_end + 3), {}, true, 1},
           {"cut inside the first image", cut(first_end - 2), {}, true, 0},
           {"cut inside the screen", cut(9), {}, false, 0},
           {"over maxPixels at the third image", whole, {12}, false, 2},
       }) {
    SCOPED_TRACE(c.what);
    const auto partial = quickgif::decode_partial(c.bytes, c.limits);
    EXPECT_EQ(partial.keeps_frames(), c.keeps);
    if (c.keeps) {
      EXPECT_EQ(partial.gif.frames.size(), c.frames);
    }
    const auto full = quickgif::decode_internal(c.bytes, c.limits);
    EXPECT_EQ(bool(partial.error), !full.ok());
    if (partial.error) {
      EXPECT_EQ(partial.error->text, full.error());
    }
    // decode_file is the one of the two that limits.partial chooses.
    for (const bool chosen : {false, true}) {
      quickgif::DecodeLimits limits = c.limits;
      limits.partial = chosen;
      const auto file = quickgif::decode_file(c.bytes.data(), c.bytes.size(), limits);
      EXPECT_EQ(file.gif.has_value(), chosen ? c.keeps : full.ok()) << chosen;
      if (file.gif) {
        EXPECT_EQ(file.gif->frames.size(), chosen ? partial.gif.frames.size() : full->frames.size());
      }
      EXPECT_EQ(bool(file.error), !full.ok()) << chosen;
      // The failure is in the first frame that was not complete.
      if (chosen && file.error) {
        EXPECT_EQ(file.failed_frame(), c.keeps ? c.frames : 0);
      }
    }
  }
}
