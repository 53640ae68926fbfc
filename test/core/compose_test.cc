// Composition: frames drawn onto the logical screen with their position,
// transparency and disposal, checked on small records written as text and
// against a plain per-pixel reference over Frame::decode() on random frames.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "quickgif/compose.h"

namespace {

using quickgif::Backdrop;
using quickgif::Color;
using quickgif::Composition;
using quickgif::Frame;
using quickgif::Gif;
using Pixels = std::vector<std::uint8_t>;

// K, R, G, B are entries 0..3; '.' is index 3 where the frame makes it
// transparent, '!' an index past the table.
const quickgif::ColorTable kTable = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};

// Because '.' and 'B' share index 3, a frame with the transparent flag set loses its blue pixels
// as well. The default, 9, lies beyond the four entries of kTable, and any unlisted letter gets it
// too.
std::uint8_t index_of(char c) {
  switch (c) {
    case 'K': return 0;
    case 'R': return 1;
    case 'G': return 2;
    case 'B': case '.': return 3;
    default: return 9;
  }
}

// The cases fill this by position, so the order of the fields matters: {{"RR", "R."}, 0, 0, 2,
// true} is two rows at left 0, top 0 with disposal 2 and transparency. Omitted fields give an
// opaque frame at the origin with disposal 0.
struct Sketch {
  std::vector<std::string> rows;
  std::uint32_t left = 0, top = 0, disposal = 0;
  bool transparent = false;
};

// The width comes from the first row alone, while the index stream joins all the rows, so rows
// must be equally long for the stream to hold width times height indices. The transparent index is
// 3 in every frame, but counts only when the flag is set.
Frame frame_of(const Sketch& s) {
  Frame f;
  f.im.left = s.left;
  f.im.top = s.top;
  f.im.height = static_cast<std::uint32_t>(s.rows.size());
  f.im.width = s.rows.empty() ? 0 : static_cast<std::uint32_t>(s.rows[0].size());
  f.gcd.disposalMethod = s.disposal;
  f.gcd.transparentColorFlag = s.transparent;
  f.gcd.transparentColorIndex = 3;
  f.colorTable = kTable;
  quickgif::Bytes stream;
  std::string all;
  for (const auto& r : s.rows) all += r;
  auto bytes = quickgif::Bytes::uninitialized(all.size());
  for (std::size_t k = 0; k < all.size(); ++k) (*bytes)[k] = index_of(all[k]);
  f.indexStream = std::move(*bytes);
  return f;
}

// The default background, entry 1, is red, which makes it easy to see if a composition with a
// transparent backdrop wrongly used it.
Gif gif_of(std::uint32_t width, std::uint32_t height, std::vector<Frame> frames, std::uint32_t background = 1) {
  Gif g;
  g.lsd.width = width;
  g.lsd.height = height;
  g.lsd.backgroundColorIndex = background;
  g.globalTable = kTable;
  g.frames = std::move(frames);
  return g;
}

// A screen drawn as text.
Pixels pixels(const std::vector<std::string>& rows) {
  Pixels out;
  for (const auto& r : rows) {
    for (char c : r) {
      // Here '.' is a pixel of four zero bytes, not palette entry 3 as in a frame's rows.
      if (c == '.') {
        out.insert(out.end(), {0, 0, 0, 0});
      } else {
        const Color& k = kTable[index_of(c)];
        out.insert(out.end(), {std::uint8_t(k.red), std::uint8_t(k.green), std::uint8_t(k.blue), 255});
      }
    }
  }
  return out;
}

// A screen as text again, for failures that can be read.
std::string letters(const Pixels& rgba) {
  std::string out;
  // Four bytes make one letter, and row breaks are lost. Alpha 0 gives '.' whatever the color
  // bytes are; an opaque color outside the four, or a partial alpha, stays '?'.
  for (std::size_t k = 0; k + 4 <= rgba.size(); k += 4) {
    char c = '?';
    if (rgba[k + 3] == 0) c = '.';
    for (char l : std::string("KRGB")) {
      const Color& e = kTable[index_of(l)];
      if (rgba[k + 3] == 255 && rgba[k] == e.red && rgba[k + 1] == e.green && rgba[k + 2] == e.blue) c = l;
    }
    out += c;
  }
  return out;
}

// The index is the frame's position in Gif::frames, not a running count of screens, so it jumps
// where frames without an image are skipped.
struct Screen {
  std::size_t index;
  Pixels rgba;
};

// Every screen, each written into one reused block as a caller would.
std::vector<Screen> play(const Gif& gif, Backdrop backdrop = Backdrop::kTransparent) {
  Composition c(gif, backdrop);
  EXPECT_TRUE(c.ok());
  auto error = c.start();
  EXPECT_FALSE(error) << (error ? error->text : "");
  if (error) return {};
  // The fill of 0xEE exposes bytes that next() fails to write, where zeros would pass for
  // transparent pixels. The extra byte also keeps data() + 1 a valid pointer when the screen has
  // no pixels.
  Pixels screen(*c.screen_bytes() + 1, 0xEE);
  std::vector<Screen> out;
  // One byte in, so that nothing relies on the block's alignment.
  while (auto k = c.next(screen.data() + 1)) out.push_back({*k, Pixels(screen.begin() + 1, screen.end())});
  // screens() must agree with the number of times next() really gave a screen.
  EXPECT_EQ(out.size(), c.screens());
  return out;
}

std::vector<Pixels> rgba_of(const std::vector<Screen>& screens) {
  std::vector<Pixels> out;
  for (const auto& s : screens) out.push_back(s.rgba);
  return out;
}

// The outer vector of want holds one entry per expected screen, the inner one the rows of that
// screen.
struct TextCase {
  const char* name;
  std::uint32_t width, height;
  std::vector<Sketch> frames;
  std::vector<std::vector<std::string>> want;
};

TEST(ComposeTest, PlacementTransparencyClippingAndDisposal) {
  // A black screen, then a red pixel with the disposal under test, then a
  // green one beside it.
  const auto sequence = [](std::uint32_t disposal) {
    // With disposal 3 the red pixel turns KK into RK, is undone to KK before the next frame, and
    // green then gives KG. The first frame has disposal 1, so black stays as the screen to return
    // to.
    return std::vector<Sketch>{{{"KK"}, 0, 0, 1}, {{"R"}, 0, 0, disposal}, {{"G"}, 1, 0}};
  };
  // Each case lists the screens as shown, before the frame's own disposal, whose effect is first
  // visible on the next screen. In the case of restore after restore, RKK goes back to KKK, GGK
  // goes back to KKK again, and blue then gives KKB.
  const std::vector<TextCase> cases = {
      {"a frame lands at its position on a transparent screen", 3, 2, {{{"R"}, 1, 1}}, {{"...", ".R."}}},
      {"transparent pixels leave what is below", 2, 2, {{{"GG", "GG"}}, {{"RR", "R."}, 0, 0, 0, true}},
       {{"GG", "GG"}, {"RR", "RG"}}},
      {"without the flag the transparent index is drawn", 1, 1, {{{"G"}}, {{"."}}}, {{"G"}, {"B"}}},
      {"an index past the table leaves what is below", 2, 1, {{{"GG"}}, {{"!R"}}}, {{"GG"}, {"GR"}}},
      {"overhanging frames are clipped", 2, 2, {{{"RGB", "GBR", "BRG"}, 1, 1}}, {{"..", ".R"}}},
      {"a frame outside the screen draws nothing", 2, 1, {{{"R"}}, {{"G"}, 5, 0}}, {{"R."}, {"R."}}},
      {"disposal 0 leaves the frame", 2, 1, sequence(0), {{"KK"}, {"RK"}, {"RG"}}},
      {"disposal 2 clears to the starting color", 2, 1, sequence(2), {{"KK"}, {"RK"}, {".G"}}},
      {"disposal 3 restores what was below", 2, 1, sequence(3), {{"KK"}, {"RK"}, {"KG"}}},
      {"disposal 4 to 7 act as none", 2, 1, sequence(6), {{"KK"}, {"RK"}, {"RG"}}},
      {"restore after restore goes back to the screen before both", 3, 1,
       {{{"KKK"}, 0, 0, 1}, {{"R"}, 0, 0, 3}, {{"GG"}, 0, 0, 3}, {{"B"}, 2, 0}},
       {{"KKK"}, {"RKK"}, {"GGK"}, {"KKB"}}},
      {"disposal of a clipped frame touches only its part on the screen", 2, 2,
       {{{"KK", "KK"}, 0, 0, 1}, {{"RR", "RR"}, 1, 1, 2}, {{"GG", "GG"}, 1, 1, 3}, {{"B"}}},
       {{"KK", "KK"}, {"KK", "KR"}, {"KK", "KG"}, {"BK", "K."}}},
      {"disposal 2 clears the transparent pixels of the frame too", 2, 1,
       {{{"KK"}, 0, 0, 1}, {{".R"}, 0, 0, 2, true}, {{"G"}, 1, 0}}, {{"KK"}, {"KR"}, {".G"}}},
  };
  for (const auto& c : cases) {
    std::vector<Frame> frames;
    for (const auto& s : c.frames) frames.push_back(frame_of(s));
    std::vector<Pixels> want;
    for (const auto& w : c.want) want.push_back(pixels(w));
    EXPECT_EQ(rgba_of(play(gif_of(c.width, c.height, frames))), want) << c.name;
  }
}

TEST(ComposeTest, LongRowsTakeEveryPathAlike) {
  // Rows long enough for the vector loops: runs of one index (opaque and
  // transparent), mixed rows, and a tail, with and without transparency.
  std::string row;
  // The three loops make 21 + 19 + 23 = 63 indices. Drawn at left 3 on a screen 70 wide, they
  // leave 3 green pixels before and 4 after, which the expected text adds as GGG and GGGG.
  for (int k = 0; k < 21; ++k) row += "R";
  for (int k = 0; k < 19; ++k) row += ".";
  for (int k = 0; k < 23; ++k) row += "GBK.!"[k % 5];
  for (bool transparent : {false, true}) {
    const std::string green(70, 'G');
    const Gif gif = gif_of(70, 2, {frame_of({{green, green}}),
                                   frame_of({{row, row}, 3, 0, 0, transparent})});
    const auto got = play(gif);
    // The check must stop the test here, since got[1] is read below.
    ASSERT_EQ(got.size(), 2u);
    std::string want = "GGG";
    // B is index 3 too: transparent where '.' is.
    for (char c : row) want += c == '!' ? 'G' : (c == '.' || c == 'B') ? (transparent ? 'G' : 'B') : c;
    want += "GGGG";
    EXPECT_EQ(letters(got[1].rgba), want + want) << transparent;
  }
}

TEST(ComposeTest, StartingColor) {
  // The frame covers only the right pixel, so the left one shows the starting color by itself.
  const std::vector<Frame> one = {frame_of({{"G"}, 1, 0})};
  EXPECT_EQ(rgba_of(play(gif_of(2, 1, one, 1), Backdrop::kLsd)), std::vector<Pixels>{pixels({"RG"})});
  EXPECT_EQ(rgba_of(play(gif_of(2, 1, one, 3), Backdrop::kLsd)), std::vector<Pixels>{pixels({"BG"})});
  // Background index 200 is past the four entries of the global table, and the start is then
  // transparent.
  EXPECT_EQ(rgba_of(play(gif_of(2, 1, one, 200), Backdrop::kLsd)), std::vector<Pixels>{pixels({".G"})});
  EXPECT_EQ(rgba_of(play(gif_of(2, 1, one, 1))), std::vector<Pixels>{pixels({".G"})});
  // On the first screen, the transparent index and an index past the table
  // show the starting color wherever the frame covers it.
  Frame keyed = frame_of({{".!R"}, 0, 0, 0, true});
  // The frame is three pixels wide on a screen of four, so the last pixel is one that no frame
  // touches.
  EXPECT_EQ(rgba_of(play(gif_of(4, 1, {keyed}))), std::vector<Pixels>{pixels({"..R."})});
  EXPECT_EQ(rgba_of(play(gif_of(4, 1, {keyed}, 2), Backdrop::kLsd)), std::vector<Pixels>{pixels({"GGRG"})});
  // Disposal 2 restores the starting color, not transparency.
  const Gif twice = gif_of(2, 1, {frame_of({{"GG"}, 0, 0, 2}), frame_of({{"B"}, 1, 0})}, 1);
  // The first frame fills both pixels with green, its disposal turns both red (background 1), and
  // blue then covers the right one.
  EXPECT_EQ(rgba_of(play(twice, Backdrop::kLsd)), (std::vector<Pixels>{pixels({"GG"}), pixels({"RB"})}));
}

TEST(ComposeTest, FramesWithoutAnImageGiveNoScreenAndTheirDisposalIsIgnored) {
  // Were the disposal of this empty frame applied to the red frame before it, the second screen
  // would be .G instead of RG.
  Frame empty;
  empty.gcd.disposalMethod = 2;
  const Gif gif = gif_of(2, 1, {frame_of({{"R"}}), empty, frame_of({{"G"}, 1, 0}), Frame{}});
  const auto got = play(gif);
  ASSERT_EQ(got.size(), 2u);
  // shows_more() looks past the frames without an image.
  Composition more(gif, Backdrop::kTransparent);
  // start() returns an error or nothing, so false means that it succeeded.
  ASSERT_FALSE(more.start());
  std::uint8_t two[8];
  EXPECT_TRUE(more.shows_more());
  ASSERT_TRUE(more.next(two));
  EXPECT_TRUE(more.shows_more());
  ASSERT_TRUE(more.next(two));
  // The last frame is still unread, but it holds no image and so promises no screen.
  EXPECT_FALSE(more.shows_more());
  EXPECT_FALSE(more.next(two));
  EXPECT_EQ(got[0].index, 0u);
  EXPECT_EQ(got[1].index, 2u);
  EXPECT_EQ(got[1].rgba, pixels({"RG"}));
  // Both counts are read without a call to start().
  Composition c(gif, Backdrop::kTransparent);
  EXPECT_EQ(c.screens(), 2u);
  EXPECT_EQ(c.surely_screens(), 2u);

  // A replaced stream makes an all-zero descriptor hold an image: it counts,
  // though not surely.
  Frame pixel_only;
  pixel_only.indexStream = quickgif::Bytes{2};
  Composition d(gif_of(1, 1, {pixel_only}), Backdrop::kTransparent);
  EXPECT_EQ(d.screens(), 1u);
  EXPECT_EQ(d.surely_screens(), 0u);
}

TEST(ComposeTest, StreamsOfAnotherLengthDrawWhatTheyHold) {
  // Three indices for four pixels: the last pixel is not drawn and keeps the green of the frame
  // below.
  Frame shorter = frame_of({{"RR", "RR"}});
  shorter.indexStream = quickgif::Bytes{1, 1, 1};
  EXPECT_EQ(play(gif_of(2, 2, {frame_of({{"GG", "GG"}}), shorter}))[1].rgba, pixels({"RR", "RG"}));
  Frame longer = frame_of({{"R"}});
  // Only the first index fits the 1 by 1 frame. The other three must not spill into the pixel to
  // its right.
  longer.indexStream = quickgif::Bytes{1, 2, 2, 2};
  EXPECT_EQ(play(gif_of(2, 1, {longer}))[0].rgba, pixels({"R."}));
}

TEST(ComposeTest, StartRefusesWhatCannotBeExpanded) {
  Frame bad = frame_of({{"R"}});
  // Entry 1, the one the frame draws with, has a red of 256, one more than a byte holds.
  bad.colorTable = quickgif::ColorTable{{0, 0, 0}, {256, 0, 0}};
  Composition c(gif_of(1, 1, {frame_of({{"G"}}), bad}), Backdrop::kTransparent);
  auto error = c.start();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->text, bad.decode().error());
  std::uint8_t screen[4];
  // The first frame is valid, yet no screen comes out: start() checks the frames ahead and a
  // failure stops the whole composition.
  EXPECT_FALSE(c.next(screen));

  Gif wide_backdrop = gif_of(1, 1, {frame_of({{"G"}})}, 0);
  wide_backdrop.globalTable = quickgif::ColorTable{{0, 300, 0}};
  Composition d(wide_backdrop, Backdrop::kLsd);
  ASSERT_TRUE(d.start());
  EXPECT_EQ(d.start()->text, "the background color's green is 300, which does not fit in a byte");
  // With a transparent backdrop the background color is not needed, so the same global table is no
  // obstacle; the frame has a table of its own.
  EXPECT_FALSE(Composition(wide_backdrop, Backdrop::kTransparent).start());
}

TEST(ComposeTest, TheCompositionKeepsItsOwnCopyOfTheFrames) {
  Gif gif = gif_of(1, 1, {frame_of({{"R"}})});
  Composition c(gif, Backdrop::kTransparent);
  // Clearing the caller's frames before start() shows that neither start() nor next() reads them
  // from the caller's Gif.
  gif.frames.clear();
  ASSERT_FALSE(c.start());
  std::uint8_t screen[4];
  EXPECT_EQ(c.next(screen), std::optional<std::size_t>(0));
  EXPECT_EQ(Pixels(screen, screen + 4), pixels({"R"}));
}

// ---- against a plain reference ----

// Per pixel, over Frame::decode(): the rules as doc/compose.md states them.
std::vector<Pixels> reference(const Gif& gif, std::uint32_t backdrop_word) {
  const std::size_t w = gif.lsd.width, h = gif.lsd.height;
  // One 32-bit word holds a pixel's four bytes in memory order; words are only copied, so the
  // machine's byte order does not matter.
  std::vector<std::uint32_t> screen(w * h, backdrop_word);
  std::vector<Pixels> out;
  for (const Frame& f : gif.frames) {
    if (quickgif::holds_no_image(f)) continue;
    const auto rgba = f.decode();
    // The copy must be taken before the frame is drawn, as disposal 3 puts back what it holds.
    const std::vector<std::uint32_t> before = screen;
    // A stream shorter than the frame draws only the pixels it has, and a longer one is cut at
    // width times height.
    const std::uint64_t available = std::min<std::uint64_t>(f.indexStream.size(), std::uint64_t(f.im.width) * f.im.height);
    for (std::uint64_t i = 0; i < available; ++i) {
      // Pixel i lies in column i % width and row i / width of the frame. The sums are 64-bit, so a
      // large position cannot wrap back onto the screen.
      const std::uint64_t x = f.im.left + i % f.im.width, y = f.im.top + i / f.im.width;
      if (x >= w || y >= h) continue;
      std::uint32_t word;
      std::memcpy(&word, rgba->data() + 4 * i, 4);
      // Pixels that decode() gives with alpha 0 leave what is below.
      if (rgba->data()[4 * i + 3] != 0) screen[y * w + x] = word;
    }
    Pixels bytes(4 * w * h);
    // An empty vector may give a null pointer, which memcpy must not get even for zero bytes.
    if (!bytes.empty()) std::memcpy(bytes.data(), screen.data(), bytes.size());
    // The screen is saved before the disposal below, which changes only what the next frame is
    // drawn on.
    out.push_back(bytes);
    // Disposal covers the frame's whole rectangle within the screen, including transparent pixels
    // and those that a short stream never reached.
    for (std::uint64_t y = f.im.top; y < std::uint64_t(f.im.top) + f.im.height && y < h; ++y) {
      for (std::uint64_t x = f.im.left; x < std::uint64_t(f.im.left) + f.im.width && x < w; ++x) {
        if (f.gcd.disposalMethod == 2) screen[y * w + x] = backdrop_word;
        if (f.gcd.disposalMethod == 3) screen[y * w + x] = before[y * w + x];
      }
    }
  }
  return out;
}

TEST(ComposeTest, MatchesThePlainReferenceOnRandomFrames) {
  // The seed is fixed and the generator's sequence is set by the C++ standard, so a failing round
  // comes back with the same frames on each run.
  std::mt19937 random(22);
  const auto below = [&random](std::uint32_t n) { return n == 0 ? 0u : std::uint32_t(random() % n); };
  for (int round = 0; round < 2000; ++round) {
    Gif gif;
    // Sizes start at 0, so screens without any pixels are tried too.
    gif.lsd.width = below(40);
    gif.lsd.height = below(12);
    std::vector<Color> global(below(6) + 1);
    for (auto& c : global) c = {below(256), below(256), below(256)};
    gif.globalTable = global;
    // The index runs to 7 while the table has 1 to 6 entries, so it sometimes points past the
    // table.
    gif.lsd.backgroundColorIndex = below(8);
    const std::uint32_t frames = below(6);
    for (std::uint32_t k = 0; k < frames; ++k) {
      Frame f;
      if (below(8) == 0) {  // no image
        gif.frames.push_back(f);
        continue;
      }
      // Positions and sizes go up to 49 and 14, beyond the largest screen of 39 by 11, so frames
      // may overhang it, miss it or have no area.
      f.im = {below(50), below(15), below(50), below(15), false, false};
      // Tables of every size up to all 256 entries, so that both the opaque
      // and the keyed rows are taken.
      std::vector<Color> table(below(4) == 0 ? 256 : below(20));
      for (auto& c : table) c = {below(256), below(256), below(256)};
      f.colorTable = table;
      f.gcd.disposalMethod = below(8);
      f.gcd.transparentColorFlag = below(2) == 1;
      f.gcd.transparentColorIndex = below(24);
      std::uint64_t count = std::uint64_t(f.im.width) * f.im.height;
      // The new length is from 0 to twice the pixel count plus one, so the stream may be too short
      // or too long.
      if (below(6) == 0) count = below(static_cast<std::uint32_t>(2 * count + 2));  // a replaced stream
      auto stream = quickgif::Bytes::uninitialized(static_cast<std::size_t>(count));
      // Three more than the table's size gives some indices past its end. For a full table the
      // range is 259, and the cast to a byte below turns 256 to 258 into 0 to 2.
      const std::uint32_t spread = below(4) == 0 ? 256 : static_cast<std::uint32_t>(table.size()) + 3;
      for (std::uint64_t i = 0; i < count; ++i) {
        // Runs of one index now and then, for the run shortcuts.
        (*stream)[i] = (i % 32 < 20 && below(2)) ? 2 : static_cast<std::uint8_t>(below(spread));
      }
      f.indexStream = std::move(*stream);
      gif.frames.push_back(f);
    }
    for (Backdrop backdrop : {Backdrop::kTransparent, Backdrop::kLsd}) {
      std::uint32_t word = 0;
      // This repeats the rule for the starting color: the global table's entry when the index is
      // inside it, otherwise the zero word, which is transparent.
      if (backdrop == Backdrop::kLsd && gif.lsd.backgroundColorIndex < global.size()) {
        const Color& c = global[gif.lsd.backgroundColorIndex];
        const std::uint8_t bytes[] = {std::uint8_t(c.red), std::uint8_t(c.green), std::uint8_t(c.blue), 255};
        std::memcpy(&word, bytes, 4);
      }
      // The first mismatch ends the test, and the round number tells which file to look at.
      ASSERT_EQ(rgba_of(play(gif, backdrop)), reference(gif, word)) << "round " << round;
    }
  }
}

}  // namespace
