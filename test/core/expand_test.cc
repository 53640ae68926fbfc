// Frame::decode: one RGBA pixel per index through the frame's own table and
// transparency.
#include <gtest/gtest.h>

#include <algorithm>

#include "decode_support.h"
#include "quickgif/texts.h"

namespace {

using quickgif::Color;
using quickgif::Frame;
using Pixels = std::vector<std::uint8_t>;

Frame make_frame(quickgif::ColorTable table, std::initializer_list<std::uint8_t> indices, bool transparent = false,
                 std::uint32_t transparent_index = 0) {
  Frame f;
  f.colorTable = std::move(table);
  f.indexStream = quickgif::Bytes(indices);
  f.gcd.transparentColorFlag = transparent;
  f.gcd.transparentColorIndex = transparent_index;
  return f;
}

Pixels expand(const Frame& f) {
  auto r = f.decode();
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
  if (!r.ok()) return {};
  return Pixels(r->begin(), r->end());
}

const quickgif::ColorTable kThree = {{10, 20, 30}, {40, 50, 60}, {70, 80, 90}};

TEST(ExpandTest, PixelsFollowTableAndTransparency) {
  struct Case {
    const char* name;
    Frame frame;
    Pixels want;
  };
  const std::vector<Case> cases = {
      {"empty index stream", make_frame(kThree, {}), {}},
      {"empty table: transparent black", make_frame({}, {0, 1, 255}, true, 0), Pixels(12, 0)},
      {"in-table indices", make_frame(kThree, {2, 0, 1}), {70, 80, 90, 255, 10, 20, 30, 255, 40, 50, 60, 255}},
      {"index equal to the table size lies outside", make_frame(kThree, {3, 1}), {0, 0, 0, 0, 40, 50, 60, 255}},
      {"index 255 with a short table", make_frame(kThree, {255}), {0, 0, 0, 0}},
      {"flag clear: transparent index stays opaque", make_frame(kThree, {1, 1}, false, 1),
       {40, 50, 60, 255, 40, 50, 60, 255}},
      {"flag set: only that index is transparent, colors kept", make_frame(kThree, {0, 1, 2}, true, 1),
       {10, 20, 30, 255, 40, 50, 60, 0, 70, 80, 90, 255}},
      {"transparent index outside the table: out-of-table pixel still all zero",
       make_frame(kThree, {5, 0}, true, 5), {0, 0, 0, 0, 10, 20, 30, 255}},
      // A transparent index above 255 matches no pixel, not even the index
      // with the same low 8 bits.
      {"transparent index above 255", make_frame(kThree, {1, 2}, true, 256 + 1), {40, 50, 60, 255, 70, 80, 90, 255}},
      {"transparent index above 255 within a longer table",
       [] {
         std::vector<Color> t(300, Color{9, 8, 7});
         return make_frame(t, {1, 0}, true, 256 + 1);
       }(),
       {9, 8, 7, 255, 9, 8, 7, 255}},
      {"transparent index above 255, flag clear", make_frame(kThree, {1}, false, 0xFFFFFFFF), {40, 50, 60, 255}},
      // Components above 255 that no pixel uses change nothing.
      {"unused entry above 255", make_frame({{1, 2, 3}, {256, 1000, 0xFFFFFFFF}}, {0, 0}),
       {1, 2, 3, 255, 1, 2, 3, 255}},
      {"entry beyond 255 never addressed",
       [] {
         std::vector<Color> t(300, Color{9, 8, 7});
         t[256] = {999, 999, 999};
         return make_frame(t, {255});
       }(),
       {9, 8, 7, 255}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(expand(c.frame), c.want) << c.name;
    // Repeated into a stream long enough to go through the 256-entry lookup.
    Frame longer = c.frame;
    std::vector<std::uint8_t> indices;
    Pixels want;
    while (!c.frame.indexStream.empty() && indices.size() < 100) {
      indices.insert(indices.end(), c.frame.indexStream.begin(), c.frame.indexStream.end());
      want.insert(want.end(), c.want.begin(), c.want.end());
    }
    longer.indexStream = quickgif::Bytes(indices);
    EXPECT_EQ(expand(longer), want) << c.name << ", " << indices.size() << " pixels";
  }
}

TEST(ExpandTest, LengthFollowsIndexStreamNotDescriptor) {
  Frame f = make_frame(kThree, {0, 1, 2, 0, 1});
  f.im.width = 2;
  f.im.height = 2;
  EXPECT_EQ(expand(f).size(), 20u);
  f.im.width = 100;
  f.im.height = 0;
  EXPECT_EQ(expand(f).size(), 20u);
}

TEST(ExpandTest, RepeatableAndLeavesFrameUnchanged) {
  const Frame f = make_frame(kThree, {0, 2, 9, 1}, true, 2);
  const Frame copy = f;
  const Pixels first = expand(f);
  EXPECT_EQ(expand(f), first);
  EXPECT_EQ(f, copy);
}

TEST(ExpandTest, FullTableEveryIndex) {
  std::vector<Color> t;
  for (std::uint32_t k = 0; k < 256; ++k) t.push_back({k, 255 - k, (k * 7) & 0xFF});
  Frame f;
  f.colorTable = t;
  auto stream = quickgif::Bytes::zeroed(256);
  ASSERT_TRUE(stream.has_value());
  for (std::size_t k = 0; k < 256; ++k) (*stream)[k] = static_cast<std::uint8_t>(255 - k);
  f.indexStream = std::move(*stream);
  f.gcd.transparentColorFlag = true;
  f.gcd.transparentColorIndex = 200;
  const Pixels px = expand(f);
  ASSERT_EQ(px.size(), 1024u);
  for (std::size_t k = 0; k < 256; ++k) {
    const std::uint32_t i = 255 - static_cast<std::uint32_t>(k);
    EXPECT_EQ(px[4 * k], i);
    EXPECT_EQ(px[4 * k + 1], 255 - i);
    EXPECT_EQ(px[4 * k + 2], (i * 7) & 0xFF);
    EXPECT_EQ(px[4 * k + 3], i == 200 ? 0 : 255) << i;
  }
}

// The lookup is built several entries at a time: every table length, short
// or long, must give each index its own entry or transparent black.
TEST(ExpandTest, EveryTableLengthGivesEachIndexItsEntry) {
  auto stream = quickgif::Bytes::zeroed(256);
  ASSERT_TRUE(stream.has_value());
  for (std::size_t k = 0; k < 256; ++k) (*stream)[k] = static_cast<std::uint8_t>(k);
  const quickgif::IndexStream every = std::move(*stream);
  for (std::size_t length : {1, 2, 3, 4, 5, 6, 7, 8, 9, 13, 16, 17, 255, 256, 257, 300}) {
    std::vector<Color> t;
    for (std::uint32_t k = 0; k < length; ++k) t.push_back({k & 0xFF, (k * 3 + 1) & 0xFF, (k * 5 + 2) & 0xFF});
    Frame f;
    f.colorTable = t;
    f.indexStream = every;
    const Pixels px = expand(f);
    ASSERT_EQ(px.size(), 1024u);
    for (std::uint32_t i = 0; i < 256; ++i) {
      const Pixels want = i < length ? Pixels{std::uint8_t(i), std::uint8_t(i * 3 + 1), std::uint8_t(i * 5 + 2), 255}
                                     : Pixels{0, 0, 0, 0};
      EXPECT_EQ(Pixels(px.begin() + 4 * i, px.begin() + 4 * i + 4), want) << "table of " << length << ", index " << i;
    }
  }
}

// Runs of one index are written sixteen pixels at a time: a run broken at
// any position, or at two positions eight apart (both halves of the sixteen
// then equal), or too short, must come out pixel for pixel.
TEST(ExpandTest, RunsBrokenAnywhereExpandPixelByPixel) {
  std::vector<Color> t;
  for (std::uint32_t k = 0; k < 256; ++k) t.push_back({k, (k + 85) & 0xFF, (k + 170) & 0xFF});
  for (std::size_t length : {1, 15, 16, 17, 31, 32, 33, 48, 50}) {
    // A break at `length` is no break.
    for (std::size_t broken = 0; broken <= length; ++broken) {
      for (std::size_t apart : {0, 8}) {
        auto stream = quickgif::Bytes::zeroed(length);
        ASSERT_TRUE(stream.has_value());
        std::fill(stream->begin(), stream->end(), std::uint8_t(7));
        for (std::size_t at : {broken, broken + apart}) {
          if (at < length) (*stream)[at] = broken % 2 ? 200 : 8;
        }
        Frame f;
        f.colorTable = t;
        f.indexStream = std::move(*stream);
        f.gcd.transparentColorFlag = true;
        f.gcd.transparentColorIndex = 7;
        Pixels want;
        for (std::uint8_t i : f.indexStream) {
          want.insert(want.end(), {i, std::uint8_t(i + 85), std::uint8_t(i + 170), std::uint8_t(i == 7 ? 0 : 255)});
        }
        EXPECT_EQ(expand(f), want) << length << " pixels, broken at " << broken << " and " << broken + apart;
      }
    }
  }
}

// A component above 255 anywhere in a full table: the frame expands while no
// pixel uses that entry, and fails naming it once one does; a few pixels are
// looked up one by one, many through the lookup.
TEST(ExpandTest, ComponentAbove255AnywhereInAFullTable) {
  for (std::size_t pixels : {2, 300}) {
    for (std::size_t entry : {0, 1, 3, 4, 5, 127, 252, 254, 255}) {
      for (int channel = 0; channel < 3; ++channel) {
        const std::string name = std::to_string(pixels) + " pixels, entry " + std::to_string(entry) + ", channel " +
                                 std::to_string(channel);
        std::vector<Color> t;
        for (std::uint32_t k = 0; k < 256; ++k) t.push_back({k, 255 - k, (k * 7) & 0xFF});
        std::uint32_t* component[] = {&t[entry].red, &t[entry].green, &t[entry].blue};
        *component[channel] = 0xFFFFFFFF;
        const std::uint8_t other = entry == 0 ? 1 : 0;
        Frame unused = make_frame(t, {}, true, other);
        unused.indexStream = quickgif::Bytes(std::vector<std::uint8_t>(pixels, other));
        Pixels want;
        for (std::size_t k = 0; k < pixels; ++k) {
          want.insert(want.end(), {other, std::uint8_t(255 - other), std::uint8_t(other * 7), 0});
        }
        EXPECT_EQ(expand(unused), want) << name;
        EXPECT_FALSE(unused.expansion_error().has_value()) << name;
        std::vector<std::uint8_t> indices(pixels, other);
        indices[pixels / 2] = static_cast<std::uint8_t>(entry);
        Frame used = unused;
        used.indexStream = quickgif::Bytes(indices);
        auto r = used.decode();
        ASSERT_FALSE(r.ok()) << name;
        EXPECT_NE(r.error().find("colorTable[" + std::to_string(entry) + "]"), std::string::npos) << r.error();
        EXPECT_TRUE(used.expansion_error().has_value()) << name;
      }
    }
  }
}

TEST(ExpandTest, UsedComponentAbove255Fails) {
  struct Case {
    std::size_t entry;
    const char* channel;
    std::uint32_t value;
  };
  for (const Case& c : std::vector<Case>{{1, "red", 256}, {2, "green", 70000}, {1, "blue", 0xFFFFFFFF}}) {
    std::vector<Color> t(kThree.begin(), kThree.end());
    Color& e = t[c.entry];
    (std::string(c.channel) == "red" ? e.red : std::string(c.channel) == "green" ? e.green : e.blue) = c.value;
    const Frame f = make_frame(t, {0, static_cast<std::uint8_t>(c.entry)});
    auto r = f.decode();
    ASSERT_FALSE(r.ok()) << c.channel;
    // The text names the entry, the channel and the value.
    EXPECT_NE(r.error().find(std::to_string(c.entry)), std::string::npos) << r.error();
    EXPECT_NE(r.error().find(c.channel), std::string::npos) << r.error();
    EXPECT_NE(r.error().find(std::to_string(c.value)), std::string::npos) << r.error();
  }
}

TEST(ExpandTest, DecodedFileExpandsThroughItsOwnTable) {
  // Global table of 2, a frame with a local table of 4, transparent 3.
  testgif::GifBuilder b;
  b.header().lsd(2, 2, 0x80).table(2, 100).gce(0x01, 0, 3);
  b.descriptor(2, 2, 0x81).table(4, 1).image_data(2, testgif::pack_codes({{4, 3}, {3, 3}, {0, 3}, {1, 3}, {2, 4}, {5, 4}}));
  b.gce(0x00, 0, 0).descriptor(2, 1).image_data(2, testgif::pack_codes({4, 1, 2, 5}, 3)).trailer();
  auto r = testgif::decode(b.bytes());
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r->frames.size(), 2u);
  EXPECT_EQ(expand(r->frames[0]), (Pixels{10, 11, 12, 0, 1, 2, 3, 255, 4, 5, 6, 255, 7, 8, 9, 255}));
  // Index 2 lies outside the global table of 2 entries.
  Pixels second = {103, 104, 105, 255, 0, 0, 0, 0};
  EXPECT_EQ(expand(r->frames[1]), second);
  // Changing the global table afterwards does not change the frame.
  r->globalTable.clear();
  EXPECT_EQ(expand(r->frames[1]), second);
}

}  // namespace

// Large frames made for many at once are written around the cache, four
// pixels a store: every start alignment and every remainder must give the
// same bytes as the plain expansion.
TEST(ExpandTest, StreamingMatchesPlainAtEveryAlignment) {
  std::vector<Color> table;
  for (std::uint32_t k = 0; k < 200; ++k) table.push_back({k, 255 - k, (k * 13) & 0xFF});
  for (const std::size_t pixels : {std::size_t(65536), std::size_t(65537), std::size_t(65539)}) {
    auto stream = quickgif::Bytes::zeroed(pixels);
    ASSERT_TRUE(stream.has_value());
    for (std::size_t k = 0; k < pixels; ++k) (*stream)[k] = static_cast<std::uint8_t>((k * 31 + k / 7) & 0xFF);
    Frame f;
    f.colorTable = table;
    f.indexStream = std::move(*stream);
    f.gcd.transparentColorFlag = true;
    f.gcd.transparentColorIndex = 5;
    const Pixels want = expand(f);
    ASSERT_EQ(want.size(), 4 * pixels);
    std::vector<std::uint8_t> out(4 * pixels + 16);
    for (std::size_t shift = 0; shift < 16; shift += 4) {
      f.expand_into(out.data() + shift, true);
      EXPECT_TRUE(std::equal(want.begin(), want.end(), out.begin() + static_cast<std::ptrdiff_t>(shift)))
          << pixels << " pixels at offset " << shift;
    }
  }
}

// What all frames expand to, back to back: the sum of each frame's RGBA,
// pixel-less frames adding nothing.
TEST(ExpandTest, GifRgbaSizeSumsEveryFrame) {
  quickgif::Gif gif;
  EXPECT_EQ(gif.rgba_size(), 0u);
  gif.frames.push_back(make_frame(kThree, {0, 1, 2}));
  gif.frames.push_back(Frame{});
  gif.frames.push_back(make_frame(kThree, {2, 2, 2, 2, 1}));
  std::uint64_t expanded = 0;
  for (const Frame& frame : gif.frames) expanded += frame.decode()->size();
  EXPECT_EQ(gif.rgba_size(), expanded);
  EXPECT_EQ(gif.rgba_size(), 32u);
}

// Many frames at once: the frames with pixels kept with their places, each
// where the frames before it end, a frame without pixels taking no bytes and
// never failing; the first frame in file order that cannot be expanded, or
// that is larger than the largest block, decides.
TEST(ExpandTest, FramesBackToBack) {
  const Frame bad = make_frame({{1, 2, 3}, {256, 0, 0}}, {0, 1});
  Frame bad_without_pixels;
  bad_without_pixels.colorTable = quickgif::ColorTable({{999, 0, 0}});
  const std::vector<Frame> frames = {bad_without_pixels, make_frame(kThree, {0, 1, 2}), Frame{},
                                     make_frame(kThree, {2, 2, 2, 2, 1}), Frame{}};

  auto taken = quickgif::PixelFrames::of(frames);
  ASSERT_TRUE(taken.ok()) << taken.error();
  EXPECT_EQ(taken->places, (std::vector<std::size_t>{1, 3}));
  ASSERT_EQ(taken->frames.size(), 2u);
  EXPECT_TRUE(taken->frames[1] == frames[3]);
  EXPECT_TRUE(taken->frames[1].indexStream.shares(frames[3].indexStream));

  std::vector<std::uint64_t> at(frames.size() + 1);
  quickgif::back_to_back(frames, std::uint64_t{100}, at.data());
  EXPECT_EQ(at, (std::vector<std::uint64_t>{100, 100, 112, 112, 132, 132}));

  Pixels out(32, 0xA5);
  EXPECT_FALSE(quickgif::expansion_error(frames));
  quickgif::expand_back_to_back(frames, out.data());
  Pixels want = expand(frames[1]);
  const Pixels second = expand(frames[3]);
  want.insert(want.end(), second.begin(), second.end());
  EXPECT_EQ(out, want);

  struct Case {
    const char* name;
    std::vector<Frame> frames;
    std::size_t largest;
    const char* memory_error;  // allocation_error's text, where expansion_error finds nothing
  };
  const std::string component = quickgif::expansion_error(std::vector<Frame>{bad})->text;
  const std::string no_rgba = quickgif::texts::kNoMemoryForRgba.text;
  const std::vector<Case> cases = {
      {"every frame fits", frames, 20, nullptr},
      {"one frame past the largest", frames, 19, no_rgba.c_str()},
      {"a frame that cannot be expanded after one too large", {frames[3], bad}, 4, no_rgba.c_str()},
      {"one too large after a frame that cannot be expanded", {bad, frames[3]}, 4, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto expansion = quickgif::expansion_error(c.frames);
    const auto allocation = quickgif::allocation_error(c.frames, c.largest);
    const bool cannot_expand = std::find(c.frames.begin(), c.frames.end(), bad) != c.frames.end();
    EXPECT_EQ(expansion ? expansion->text : "", cannot_expand ? component : "");
    if (c.memory_error != nullptr) {
      ASSERT_TRUE(allocation);
      EXPECT_EQ(allocation->text, c.memory_error);
    } else {
      EXPECT_EQ(allocation ? allocation->text : "", expansion ? expansion->text : "");
    }
  }
}
