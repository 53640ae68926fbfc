// read_info: the frames, fields, loop count and comments of a file without
// its pixels, checked against decode_internal wherever the two must agree,
// and on the odd files where they do not by design.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>

#include "corpus.h"
#include "decode_support.h"
#include "info_scan.h"
#include "quickgif/info.h"
#include "quickgif/stream.h"
#include "utf8.h"

namespace {

using quickgif::GifInfo;
using testgif::ByteVec;
using testgif::bytes_of;
using testgif::GifBuilder;
using testgif::pack_codes;

ByteVec cat(ByteVec a, const ByteVec& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

quickgif::Result<GifInfo> info_of(const ByteVec& file) { return quickgif::read_info(file.data(), file.size()); }

std::string info_error(const ByteVec& file) {
  auto r = info_of(file);
  return r.ok() ? std::string("<decoded>") : r.error();
}

// Image data of a 1x1 image of index v (m = 2): clear, v, end.
ByteVec one_pixel_data(std::uint8_t v) { return pack_codes({4, v, 5}, 3); }

GifBuilder& one_pixel_image(GifBuilder& b, std::uint8_t v, std::uint8_t packed = 0) {
  b.descriptor(1, 1, packed);
  if (packed & 0x80) b.table(std::size_t(2) << (packed & 7));
  return b.image_data(2, one_pixel_data(v));
}

// Both succeed or fail alike, with the same text; on success every field
// that both report is the same.
void expect_agrees(const ByteVec& file) {
  auto gif = testgif::decode(file);
  auto info = info_of(file);
  ASSERT_EQ(info.ok(), gif.ok()) << (gif.ok() ? info.error() : gif.error());
  if (!gif.ok()) {
    EXPECT_EQ(info.error(), gif.error());
    return;
  }
  EXPECT_EQ(info->version, gif->version);
  EXPECT_EQ(info->lsd, gif->lsd);
  EXPECT_EQ(info->globalTableSize, gif->globalTable.size());
  ASSERT_EQ(info->frames.size(), gif->frames.size());
  for (std::size_t k = 0; k < gif->frames.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(info->frames[k].gcd, gif->frames[k].gcd);
    EXPECT_EQ(info->frames[k].im, gif->frames[k].im);
    EXPECT_EQ(info->frames[k].colorTableSize, gif->frames[k].colorTable.size());
  }
}

TEST(InfoTest, HeaderScreenAndTables) {
  const ByteVec file = GifBuilder()
                           .header("GIF", "87a")
                           .lsd(0x0102, 0x0304, 0xD2, 7, 49)  // table of 8, resolution 5, sorted
                           .table(8)
                           .bytes();
  GifBuilder b;
  b.raw(file);
  one_pixel_image(b, 1);
  one_pixel_image(b, 2, 0x81).trailer();  // a local table of 4
  auto r = info_of(b.bytes());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->version, "87a");
  EXPECT_EQ(r->lsd, (quickgif::LogicalScreenDescriptor{0x0102, 0x0304, true, 5, false, 2, 7, 49}));
  EXPECT_EQ(r->globalTableSize, 8u);
  ASSERT_EQ(r->frames.size(), 2u);
  EXPECT_FALSE(r->frames[0].localColorTable);
  EXPECT_EQ(r->frames[0].colorTableSize, 8u);
  EXPECT_TRUE(r->frames[1].localColorTable);
  EXPECT_EQ(r->frames[1].colorTableSize, 4u);
  EXPECT_FALSE(r->loopCount.has_value());
  EXPECT_TRUE(r->comments.empty());
  expect_agrees(b.bytes());
}

TEST(InfoTest, FramesFollowTheDecodersRule) {
  // 'E' a graphic control extension whose delay is its ordinal, 'I' a 1x1
  // image at left = its ordinal, 'L' the same with a local table, 'C' a
  // comment, 'A' a looping application extension, 'P' plain text, 'U' an
  // unknown extension. Each frame is {delay, image}: delay 0 means an
  // all-zero gcd, image 0 means no image.
  struct Case {
    const char* blocks;
    std::vector<std::pair<std::uint32_t, std::uint16_t>> frames;
  };
  const std::vector<Case> cases = {
      {"", {}},
      {"I", {{0, 1}}},
      {"II", {{0, 1}, {0, 2}}},
      {"EI", {{1, 1}}},
      {"EII", {{1, 1}, {0, 2}}},
      {"IEI", {{0, 1}, {1, 2}}},
      {"EEI", {{1, 0}, {2, 1}}},
      {"ECAPUI", {{1, 1}}},
      {"EIEL", {{1, 1}, {2, 2}}},
      {"ELLEI", {{1, 1}, {0, 2}, {2, 3}}},
      {"IE", {{0, 1}, {1, 0}}},
      {"E", {{1, 0}}},
      {"CAC", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.blocks);
    GifBuilder b;
    b.header().lsd(1, 1, 0x80).table(2);
    std::uint16_t extensions = 0;
    std::uint16_t images = 0;
    for (const char* k = c.blocks; *k != '\0'; ++k) {
      switch (*k) {
        case 'E': b.gce(0x04, ++extensions, 0); break;
        case 'I': b.descriptor(1, 1, 0, ++images).image_data(2, one_pixel_data(1)); break;
        case 'L': b.descriptor(1, 1, 0x80, ++images).table(2).image_data(2, one_pixel_data(1)); break;
        case 'C': b.comment("between"); break;
        case 'A': b.application("NETSCAPE2.0", {{1, 0, 0}}); break;
        case 'P': b.plain_text(ByteVec(13, 1), {bytes_of("text")}); break;
        case 'U': b.raw({0x21, 0x99}); break;  // its bytes are read as introducers
      }
    }
    const ByteVec file = b.trailer().bytes();
    auto r = info_of(file);
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_EQ(r->frames.size(), c.frames.size());
    for (std::size_t k = 0; k < c.frames.size(); ++k) {
      SCOPED_TRACE(k);
      const auto [delay, image] = c.frames[k];
      const quickgif::FrameInfo& f = r->frames[k];
      EXPECT_EQ(f.gcd, (quickgif::GraphicsControlExtension{delay == 0 ? 0u : 1u, false, false, delay, 0}));
      EXPECT_EQ(f.hasImage, image != 0);
      EXPECT_EQ(f.im.left, image);
      EXPECT_EQ(f.colorTableSize, image == 0 ? 0u : 2u);
    }
    expect_agrees(file);
  }
}

TEST(InfoTest, DescriptorAndControlFields) {
  GifBuilder b;
  b.start(300, 200).gce(0x0F, 0x1234, 77);  // disposal 3, user input, transparent
  b.descriptor(0x0201, 0x0403, 0x60, 0x0605, 0x0807).image_data(2, pack_codes({4, 1, 5}, 3)).trailer();
  auto r = info_of(b.bytes());
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r->frames.size(), 1u);
  EXPECT_EQ(r->frames[0].gcd, (quickgif::GraphicsControlExtension{3, true, true, 0x1234, 77}));
  EXPECT_EQ(r->frames[0].im, (quickgif::ImageDescriptor{0x0605, 0x0807, 0x0201, 0x0403, true, true}));
  EXPECT_TRUE(r->frames[0].hasImage);
  EXPECT_EQ(r->frames[0].colorTableSize, 0u);
  expect_agrees(b.bytes());
}

TEST(InfoTest, LoopCount) {
  struct Case {
    const char* name;
    ByteVec blocks;
    std::optional<std::uint32_t> loop;
  };
  const auto app = [](std::string_view id, std::initializer_list<ByteVec> sub_blocks) {
    return GifBuilder().application(id, sub_blocks).bytes();
  };
  const std::vector<Case> cases = {
      {"none", {}, std::nullopt},
      {"forever", app("NETSCAPE2.0", {{1, 0, 0}}), 0},
      {"little-endian count", app("NETSCAPE2.0", {{1, 0x34, 0x12}}), 0x1234},
      {"largest count", app("NETSCAPE2.0", {{1, 0xFF, 0xFF}}), 65535},
      {"ANIMEXTS1.0", app("ANIMEXTS1.0", {{1, 3, 0}}), 3},
      {"longer sub-block", app("NETSCAPE2.0", {{1, 5, 0, 9, 9}}), 5},
      {"buffering sub-block only", app("NETSCAPE2.0", {{2, 0, 1, 0, 0}}), std::nullopt},
      {"count after a buffering sub-block", app("NETSCAPE2.0", {{2, 0, 1, 0, 0}, {1, 7, 0}}), 7},
      {"sub-block too short", app("NETSCAPE2.0", {{1, 4}}), std::nullopt},
      {"no sub-blocks", app("NETSCAPE2.0", {}), std::nullopt},
      {"other application", app("XMP DataXMP", {{1, 4, 0}}), std::nullopt},
      {"other version", app("NETSCAPE2.1", {{1, 4, 0}}), std::nullopt},
      {"identifier cut short", app("NETSCAPE", {{1, 4, 0}}), std::nullopt},
      {"a later one replaces an earlier one", cat(app("NETSCAPE2.0", {{1, 2, 0}}), app("NETSCAPE2.0", {{1, 0, 0}})), 0},
      {"after the images", {}, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GifBuilder b;
    b.header().lsd(1, 1).raw(c.blocks);
    one_pixel_image(b, 1);
    if (std::string_view(c.name) == "after the images") b.application("NETSCAPE2.0", {{1, 9, 0}});
    const ByteVec file = b.trailer().bytes();
    auto r = info_of(file);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->loopCount, c.loop);
    EXPECT_EQ(r->frames.size(), 1u);
    expect_agrees(file);
  }
}

TEST(InfoTest, CommentsAsText) {
  struct Case {
    const char* name;
    std::vector<std::vector<ByteVec>> comments;  // each one's sub-blocks
    std::vector<std::string> text;
  };
  const std::vector<Case> cases = {
      {"one", {{bytes_of("made by hand")}}, {"made by hand"}},
      {"sub-blocks joined", {{bytes_of("ab"), bytes_of("cd")}}, {"abcd"}},
      {"empty", {{}}, {""}},
      {"in order", {{bytes_of("first")}, {bytes_of("second")}}, {"first", "second"}},
      {"UTF-8 kept", {{bytes_of("caf\xC3\xA9")}}, {"caf\xC3\xA9"}},
      {"a character split between sub-blocks", {{bytes_of("\xF0\x9F"), bytes_of("\x98\x80")}}, {"\xF0\x9F\x98\x80"}},
      {"Latin-1 byte", {{bytes_of("caf\xE9")}}, {"caf\xEF\xBF\xBD"}},
      {"cut sequence at the end", {{bytes_of("a\xE2\x82")}}, {"a\xEF\xBF\xBD"}},
      {"cut sequence inside", {{bytes_of("\xE2\x82z")}}, {"\xEF\xBF\xBDz"}},
      // One U+FFFD for each maximal subpart, as TextDecoder gives.
      {"overlong", {{bytes_of("\xC0\xAF")}}, {"\xEF\xBF\xBD\xEF\xBF\xBD"}},
      {"surrogate", {{bytes_of("\xED\xA0\x80")}}, {"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}},
      {"past U+10FFFF", {{bytes_of("\xF4\x90\x80\x80")}}, {"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}},
      {"NUL kept", {{ByteVec{'a', 0, 'b'}}}, {std::string("a\0b", 3)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GifBuilder b;
    b.start();
    for (const auto& blocks : c.comments) {
      b.raw({0x21, 0xFE});
      for (const auto& block : blocks) b.sub_block(block);
      b.terminator();
    }
    one_pixel_image(b, 1);
    const ByteVec file = b.trailer().bytes();
    auto r = info_of(file);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->comments, c.text);
    EXPECT_EQ(r->frames.size(), 1u);
    expect_agrees(file);
  }
}

TEST(InfoTest, ToValidUtf8LeavesWellFormedTextAlone) {
  const ByteVec text = bytes_of("ascii \xC2\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF");
  EXPECT_EQ(quickgif::detail::to_valid_utf8(text), std::string(text.begin(), text.end()));
  EXPECT_EQ(quickgif::detail::to_valid_utf8({}), "");
}

// A file with every kind of block, cut at every length: both fail with the
// same text, also where the cut falls on an image's terminator (decoding has
// stopped at the end code there and the end of the input is the block
// loop's to meet, for the scan as for decode_internal).
TEST(InfoTest, EveryTruncationFailsWithTheParsersText) {
  GifBuilder b;
  b.header().lsd(4, 4, 0x81).table(4);
  b.application("NETSCAPE2.0", {{1, 0, 0}}).comment("hello").gce(0x05, 10, 1);
  b.descriptor(2, 2, 0x81, 1, 1).table(4).image_data(2, testgif::lzw_encode({1, 2, 3, 0}, 2), 1);
  b.plain_text(ByteVec(13, 1), {bytes_of("text")}).raw({0x21, 0x42});
  b.descriptor(1, 1).image_data(2, one_pixel_data(3));
  const ByteVec full = b.trailer().bytes();
  for (std::size_t n = 0; n <= full.size(); ++n) {
    SCOPED_TRACE(n);
    expect_agrees(ByteVec(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n)));
  }
  auto r = info_of(full);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->loopCount, 0u);
  EXPECT_EQ(r->comments, std::vector<std::string>{"hello"});
  ASSERT_EQ(r->frames.size(), 2u);
  EXPECT_EQ(r->frames[0].colorTableSize, 4u);
  EXPECT_TRUE(r->frames[0].localColorTable);
  EXPECT_FALSE(r->frames[1].localColorTable);
}

TEST(InfoTest, DamagedStructureHasTheParsersTexts) {
  const ByteVec s = GifBuilder().start().bytes();
  const std::vector<ByteVec> files = {
      bytes_of("GIF"),
      bytes_of("BM6xxxxxxxxxxxx"),
      bytes_of("GIF8\xFF" "a"),
      cat(s, {0x21, 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', 0xFF, '.', '0', 0, 0x3B}),  // identifier not UTF-8
      cat(s, {0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0x00, 12, 1, 0, 0, 0x3B}),                          // code size 12
      cat(s, {0x2C, 0, 0, 0, 0, 0, 0, 1, 0, 0x00, 12, 0, 0x3B}),  // code size 12, no pixels
      cat(s, {0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0x00, 2, 9, 1}),    // sub-block past the end
      cat(s, {0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0x87, 1, 2}),       // local table cut short
      cat(s, {0x21, 0xF9, 4, 0, 0}),
      cat(s, {0x21, 0xFE, 2, 'h', 'i'}),
      cat(s, {0x21}),
      s,
  };
  for (std::size_t k = 0; k < files.size(); ++k) {
    SCOPED_TRACE(k);
    ASSERT_FALSE(testgif::decode(files[k]).ok());
    expect_agrees(files[k]);
  }
}

// An image without pixels has no data to skip: its sub-blocks are read as
// block introducers, by both.
TEST(InfoTest, ImageWithoutPixelsReadsNoData) {
  GifBuilder b;
  b.start().descriptor(0, 5).raw({2}).sub_block({0x21, 0xF9, 4, 0, 7, 0, 0, 0}).terminator().trailer();
  auto r = info_of(b.bytes());
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r->frames.size(), 2u);
  EXPECT_TRUE(r->frames[0].hasImage);
  EXPECT_FALSE(r->frames[1].hasImage);
  EXPECT_EQ(r->frames[1].gcd.delayTime, 7u);
  expect_agrees(b.bytes());
}

// Sub-blocks after the one that holds the end code: decoding stops at the
// end code and reads what follows as blocks. The scan passes over them by
// their sizes; where that fails, it reads them as decoding does, and fails
// (or decodes) alike. A file that the pass by sizes reads to its end keeps
// the pass's frames (info.cc).
TEST(InfoTest, SubBlocksAfterTheEndCodeAreReadAsBlocksWhereThePassFails) {
  struct Case {
    const char* name;
    ByteVec leftover;  // one sub-block after the one that holds the end code
    ByteVec rest;      // what follows the first image's terminator
    std::size_t decoder_frames;
    std::size_t scan_frames;
  };
  const ByteVec second = GifBuilder().gce(0, 2, 0).descriptor(1, 1).image_data(2, one_pixel_data(2)).trailer().bytes();
  const std::vector<Case> cases = {
      {"plain bytes: the same frames", {1, 2, 3}, second, 2, 2},
      {"a graphic control extension: one frame more", {0x21, 0xF9, 4, 0, 9, 0, 0, 0}, second, 3, 2},
      {"a trailer: frames lost", {0x3B}, second, 1, 2},
      // A sub-block running past the end: its size byte is a stray byte, and
      // the trailer inside it ends the file.
      {"a sub-block cut short", {}, {200, 0x3B}, 1, 1},
      {"an image whose table runs past the end", {0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0x87}, {}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GifBuilder b;
    b.start().gce(0, 1, 0).descriptor(1, 1).raw({2}).sub_block(one_pixel_data(1));
    if (!c.leftover.empty()) b.sub_block(c.leftover).terminator();
    b.raw(c.rest);
    auto gif = testgif::decode(b.bytes());
    if (c.decoder_frames == c.scan_frames) {
      expect_agrees(b.bytes());
      if (gif.ok()) {
        EXPECT_EQ(gif->frames.size(), c.decoder_frames);
      }
      continue;
    }
    auto info = info_of(b.bytes());
    ASSERT_TRUE(gif.ok()) << gif.error();
    ASSERT_TRUE(info.ok()) << info.error();
    EXPECT_EQ(gif->frames.size(), c.decoder_frames);
    EXPECT_EQ(info->frames.size(), c.scan_frames);
  }
}

// Random cuts of a damaged corpus file whose images' data goes on past their
// end codes: the scan, the decode and the stream fail alike, with the
// decode's text, or give the same frames.
TEST(InfoTest, CutsOfADamagedFileAgreeWithTheDecode) {
  const auto corpus = quickgif_test::corpus_files();
  QUICKGIF_NEED_CORPUS(corpus);
  const ByteVec whole = quickgif_test::read_bytes(quickgif_test::corpus_folder() /
                                                  "image-gif/tests/crashtest/issue-117-out-of-range.gif");
  // The decoder stops at an end code and reads the sub-blocks after it as
  // blocks, where a stray 0x2C starts an image whose table runs past the end.
  EXPECT_EQ(info_error(whole), "Unable to get red in handle_image_descriptor, the file is corrupted");
  EXPECT_EQ(testgif::error_of(whole), info_error(whole));
  std::mt19937 rng(117);
  std::uniform_int_distribution<std::size_t> pick(0, whole.size());
  for (int k = 0; k < 3150; ++k) {
    const std::size_t n = k == 0 ? whole.size() : pick(rng);
    SCOPED_TRACE(n);
    const ByteVec cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n));
    expect_agrees(cut);
    quickgif::StreamDecoder stream;
    stream.feed(cut);
    stream.finish();
    std::size_t frames = 0;
    for (auto event = stream.next();; event = stream.next()) {
      if (event == quickgif::StreamDecoder::Event::kImage) stream.decompress_pending();
      if (event == quickgif::StreamDecoder::Event::kFrame) ++frames;
      if (event == quickgif::StreamDecoder::Event::kEnd || event == quickgif::StreamDecoder::Event::kError) {
        const auto gif = testgif::decode(cut);
        ASSERT_EQ(event == quickgif::StreamDecoder::Event::kError, !gif.ok());
        if (gif.ok()) EXPECT_EQ(frames, gif->frames.size());
        else EXPECT_EQ(stream.error(), gif.error());
        break;
      }
    }
  }
}

// Every file of the shared corpus: the same frames, or the same failure.
// What read_info_batches hands over, batch by batch.
struct Handed {
  std::vector<std::vector<quickgif::FrameInfo>> batches;
  std::size_t stop_after = SIZE_MAX;  // batches taken before `take` declines
  std::size_t frame_count = 0;
  quickgif::Result<GifInfo> info = quickgif::Error{quickgif::ErrorKind::kCorrupt, "not scanned"};
};

Handed batches_of(const ByteVec& file, std::size_t batch, bool frames_only, std::size_t stop_after = SIZE_MAX) {
  Handed handed;
  handed.stop_after = stop_after;
  const auto take = [](void* context, const quickgif::FrameInfo* frames, std::size_t count) {
    auto& h = *static_cast<Handed*>(context);
    h.batches.emplace_back(frames, frames + count);
    return h.batches.size() < h.stop_after;
  };
  handed.info = quickgif::read_info_batches(file.data(), file.size(), batch, take, &handed, frames_only,
                                            handed.frame_count);
  return handed;
}

// Frames of every kind (see FramesFollowTheDecodersRule), with a comment and
// a loop count among them.
ByteVec many_frames(std::size_t count) {
  GifBuilder b;
  b.start(4, 4);
  b.comment("first");
  for (std::size_t k = 0; k < count; ++k) {
    if (k % 5 == 0) {
      one_pixel_image(b, 0);
    } else {
      b.gce(static_cast<std::uint8_t>(k % 32), static_cast<std::uint16_t>(k));
      if (k % 3 == 0 || (k + 1) % 5 == 0) one_pixel_image(b, 1, k % 2 ? 0x80 : 0);
    }
    if (k == count / 2) b.application("NETSCAPE2.0", {{1, 3, 0}}).comment("middle");
  }
  return b.trailer().bytes();
}

TEST(InfoTest, BatchesHandOverTheFramesInOrder) {
  for (const std::size_t count : {0, 1, 7, 8, 9, 100}) {
    const ByteVec file = many_frames(count);
    auto whole = info_of(file);
    ASSERT_TRUE(whole.ok()) << whole.error();
    ASSERT_EQ(whole->frames.size(), count);
    for (const std::size_t batch : {1, 3, 8, 4096}) {
      for (const bool frames_only : {false, true}) {
        SCOPED_TRACE(testing::Message() << count << " frames, batches of " << batch << ", frames only " << frames_only);
        Handed handed = batches_of(file, batch, frames_only);
        ASSERT_TRUE(handed.info.ok()) << handed.info.error();
        EXPECT_EQ(handed.frame_count, count);
        EXPECT_TRUE(handed.info->frames.empty());
        std::vector<quickgif::FrameInfo> joined;
        for (std::size_t k = 0; k < handed.batches.size(); ++k) {
          // All full but the last, which is not empty.
          if (k + 1 < handed.batches.size()) {
            EXPECT_EQ(handed.batches[k].size(), batch);
          }
          EXPECT_FALSE(handed.batches[k].empty());
          joined.insert(joined.end(), handed.batches[k].begin(), handed.batches[k].end());
        }
        EXPECT_EQ(joined, whole->frames);
        EXPECT_EQ(handed.info->loopCount, whole->loopCount);
        EXPECT_EQ(handed.info->lsd, whole->lsd);
        EXPECT_EQ(handed.info->comments, frames_only ? std::vector<std::string>{} : whole->comments);
      }
    }
  }
}

TEST(InfoTest, BatchesDeclinedAreCountedOnly) {
  const ByteVec file = many_frames(50);
  for (const std::size_t stop_after : {1, 2, 5}) {
    SCOPED_TRACE(stop_after);
    Handed handed = batches_of(file, 4, false, stop_after);
    ASSERT_TRUE(handed.info.ok()) << handed.info.error();
    EXPECT_EQ(handed.batches.size(), stop_after);
    EXPECT_EQ(handed.frame_count, 50u);
  }
}

TEST(InfoTest, BatchesFailWithTheTextsOfReadInfo) {
  const ByteVec good = many_frames(30);
  std::size_t failures = 0;
  for (std::size_t cut = 0; cut < good.size(); cut += 7) {
    const ByteVec file(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut));
    Handed handed = batches_of(file, 4, true);
    auto whole = info_of(file);
    ASSERT_EQ(handed.info.ok(), whole.ok()) << cut;
    if (!whole.ok()) {
      EXPECT_EQ(handed.info.error(), whole.error()) << cut;
      ++failures;
    }
  }
  EXPECT_GT(failures, 10u);
  // Failing after batches went out, where only decoding's own reading of
  // an image's leftover sub-blocks gives the decoder's text: the walk run
  // again hands over only the frames after those.
  ByteVec damaged(good.begin(), good.end() - 1);
  GifBuilder tail;
  tail.descriptor(1, 1).raw({2}).sub_block(one_pixel_data(1)).sub_block({0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0x87}).terminator();
  damaged.insert(damaged.end(), tail.bytes().begin(), tail.bytes().end());
  // The pass by sizes would fail at the missing introducer.
  ASSERT_EQ(testgif::error_of(damaged), "Unable to get green in handle_image_descriptor, the file is corrupted");
  Handed handed = batches_of(damaged, 4, true);
  ASSERT_FALSE(handed.info.ok());
  EXPECT_EQ(handed.info.error(), testgif::error_of(damaged));
  // Each full batch once, in order: the frames before the damage.
  std::vector<quickgif::FrameInfo> joined;
  for (const auto& batch : handed.batches) joined.insert(joined.end(), batch.begin(), batch.end());
  const auto before = info_of(good)->frames;
  ASSERT_EQ(joined.size(), (before.size() + 1) / 4 * 4);
  EXPECT_TRUE(std::equal(joined.begin(), joined.end(), before.begin()));
}

TEST(InfoTest, AgreesWithTheDecoderOnTheCorpus) {
  namespace fs = std::filesystem;
  const fs::path corpus = quickgif_test::corpus_folder();
  const auto paths = quickgif_test::corpus_files(corpus);
  QUICKGIF_NEED_CORPUS(paths);
  std::size_t files = 0;
  for (const fs::path& path : paths) {
    const std::string name = fs::relative(path, corpus).generic_string();
    SCOPED_TRACE(name);
    const ByteVec bytes = quickgif_test::read_bytes(path);
    ++files;
    expect_agrees(bytes);
    // And the batches, joined, are the frames.
    auto whole = info_of(bytes);
    Handed handed = batches_of(bytes, 3, false);
    ASSERT_EQ(handed.info.ok(), whole.ok());
    if (!whole.ok()) continue;
    std::vector<quickgif::FrameInfo> joined;
    for (const auto& batch : handed.batches) joined.insert(joined.end(), batch.begin(), batch.end());
    EXPECT_EQ(joined, whole->frames);
    EXPECT_EQ(handed.frame_count, whole->frames.size());
  }
  EXPECT_GT(files, 100u);
}

}  // namespace
