// DecodePlan: a file's images decoded on several threads and put together in
// file order must give what decode_internal gives, Gif or error text, for
// every file: the corpus, the kept fuzz inputs, cut and damaged files, and
// files whose scan is wrong about where an image's data ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "corpus.h"
#include "decode_support.h"
#include "quickgif/plan.h"
#include "sanitizer.h"

namespace {

namespace fs = std::filesystem;
using quickgif::DecodeLimits;
using quickgif::DecodePlan;
using quickgif::Gif;
using quickgif::Result;
using testgif::ByteVec;
using testgif::GifBuilder;
using testgif::pack_codes;

// How the pieces are run: `threads` std::threads take them from a shared
// counter, forwards or from the last piece back, every piece or every other
// one (assemble decodes what no run took).
struct Spread {
  unsigned threads = 1;
  std::uint64_t piece_pixels = 0;
  bool backwards = false;
  bool every_other = false;
};

struct Spreaded {
  Result<Gif> gif = quickgif::Error{quickgif::ErrorKind::kCorrupt, "not decoded"};
  std::size_t planned_frames = 0;
};

// `rgba`, when given, gets one vector per frame of the plan, filled with
// `fill` and handed to the runs as the frame's target; frames past
// `max_rgba` bytes in all get none.
Spreaded spread(const ByteVec& file, Spread how, const DecodeLimits& limits = {},
                std::vector<ByteVec>* rgba = nullptr, std::uint8_t fill = 0xA5,
                std::size_t max_rgba = std::size_t(64) << 20) {
  Spreaded out;
  auto made = DecodePlan::make(file, limits, how.piece_pixels);
  if (!made) {
    out.gif = made.failure();
    return out;
  }
  DecodePlan& plan = **made;
  std::vector<std::uint8_t*> targets;
  if (rgba != nullptr) {
    rgba->assign(plan.frames(), {});
    targets.assign(plan.frames(), nullptr);
    std::size_t total = 0;
    for (std::size_t f = 0; f < plan.frames(); ++f) {
      total += plan.rgba_size(f);
      if (total > max_rgba || plan.rgba_size(f) == 0) continue;
      (*rgba)[f].assign(plan.rgba_size(f), fill);
      targets[f] = (*rgba)[f].data();
    }
  }
  std::atomic<std::size_t> next{0};
  const std::size_t pieces = plan.pieces();
  std::vector<std::thread> workers;
  for (unsigned t = 0; t < how.threads; ++t) {
    workers.emplace_back([&] {
      for (std::size_t k; (k = next.fetch_add(1 + how.every_other)) < pieces;) {
        plan.run(how.backwards ? pieces - 1 - k : k, targets);
      }
    });
  }
  for (auto& w : workers) w.join();
  out.gif = plan.assemble(targets, &out.planned_frames);
  return out;
}

// The same through decode_file's outcome: assemble_file, or make's failure.
quickgif::DecodedFile spread_file(const ByteVec& file, Spread how, const DecodeLimits& limits) {
  auto made = DecodePlan::make(file, limits, how.piece_pixels);
  if (!made) return DecodePlan::decoded_file(file, limits, std::move(made.failure()));
  DecodePlan& plan = **made;
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> workers;
  for (unsigned t = 0; t < how.threads; ++t) {
    workers.emplace_back([&] {
      for (std::size_t k; (k = next.fetch_add(1 + how.every_other)) < plan.pieces();) plan.run(k);
    });
  }
  for (auto& w : workers) w.join();
  return plan.assemble_file();
}

// The same outcome, field for field, with the global table shared by the
// same frames.
void expect_same(const Result<Gif>& one, const Result<Gif>& many) {
  ASSERT_EQ(many.ok(), one.ok()) << (one.ok() ? many.error() : one.error());
  if (!one.ok()) {
    EXPECT_EQ(many.error(), one.error());
    return;
  }
  ASSERT_EQ(many->frames.size(), one->frames.size());
  EXPECT_TRUE(many.value() == one.value());
  for (std::size_t f = 0; f < one->frames.size(); ++f) {
    EXPECT_EQ(many->frames[f].colorTable.shares(many->globalTable),
              one->frames[f].colorTable.shares(one->globalTable))
        << "frame " << f;
  }
}

// The same for decode_file's outcomes: the Gif, the failure, or both.
void expect_same_file(const quickgif::DecodedFile& one, const quickgif::DecodedFile& many) {
  ASSERT_EQ(many.gif.has_value(), one.gif.has_value());
  EXPECT_EQ(many.error ? many.error->text : "", one.error ? one.error->text : "");
  if (one.gif) expect_same(Result<Gif>(*one.gif), Result<Gif>(*many.gif));
}

const Spread kSpreads[] = {
    {0, 0, false},                         // no run: assemble decodes every image
    {1, 0, true},                          // one thread, last piece first
    {2, 0, false},
    {3, 0, false, true},                   // assemble decodes every other piece
    {4, 0, true},
    {7, DecodePlan::kPiecePixels, false},  // the pieces a caller gets by default
};

std::vector<fs::path> kept_inputs() {
  std::vector<fs::path> paths;
  for (const auto& entry : fs::directory_iterator(QUICKGIF_REGRESSIONS_DIR)) {
    if (entry.is_regular_file() && entry.path().filename() != "README.md") paths.push_back(entry.path());
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

TEST(PlanTest, CorpusAndKeptInputsDecodeAsOnOneThread) {
  const auto corpus = quickgif_test::corpus_files();
  QUICKGIF_NEED_CORPUS(corpus);
  std::vector<fs::path> paths = kept_inputs();
  EXPECT_FALSE(paths.empty());
  paths.insert(paths.end(), corpus.begin(), corpus.end());
  // Under the thread sanitizer a kept input's 65535 x 65535 image would
  // really take its 4 GiB: a limit below it refuses it on both sides alike.
  const DecodeLimits limits{quickgif::detail::kThreadSanitizer ? std::uint64_t(1) << 26 : UINT64_MAX};
  std::size_t failing = 0;
  for (const fs::path& path : paths) {
    SCOPED_TRACE(path.string());
    const ByteVec bytes = quickgif_test::read_bytes(path);
    const auto one = quickgif::decode_internal(bytes, limits);
    failing += !one.ok();
    // With partial, a damaged file's complete frames beside its failure.
    DecodeLimits partial = limits;
    partial.partial = true;
    expect_same_file(quickgif::decode_file(bytes.data(), bytes.size(), partial), spread_file(bytes, {4}, partial));
    for (const Spread& how : kSpreads) {
      SCOPED_TRACE(testing::Message() << how.threads << " threads, pieces of " << how.piece_pixels);
      std::vector<ByteVec> rgba;
      const Spreaded many = spread(bytes, how, limits, how.threads == 4 ? &rgba : nullptr);
      expect_same(one, many.gif);
      if (!one.ok() || rgba.empty()) continue;
      // The RGBA that the runs wrote is each frame's expansion.
      for (std::size_t f = 0; f < many.planned_frames; ++f) {
        if (rgba[f].empty()) continue;
        auto expected = one->frames[f].decode();
        ASSERT_TRUE(expected.ok()) << expected.error();
        ASSERT_TRUE(std::equal(rgba[f].begin(), rgba[f].end(), expected->begin(), expected->end())) << "frame " << f;
      }
    }
  }
  EXPECT_GT(failing, 0u);  // damaged files are among them
}

// Image data of a 1x1 image of index v (m = 2): clear, v, end.
ByteVec one_pixel_data(std::uint8_t v) { return pack_codes({4, v, 5}, 3); }

// Images 0..count-1, each opened by its own extension (delay k); the images
// named in `short_of` carry `leftover` as one more sub-block after the one
// that ends their codes, which decode_internal's block loop reads as blocks.
ByteVec images_stopping_short(std::size_t count, std::vector<std::size_t> short_of, const ByteVec& leftover) {
  GifBuilder b;
  b.header().lsd(4, 4, 0x81).table(4);
  for (std::size_t k = 0; k < count; ++k) {
    b.gce(0, static_cast<std::uint16_t>(k)).descriptor(1, 1).raw({2}).sub_block(one_pixel_data(k % 4));
    if (std::find(short_of.begin(), short_of.end(), k) != short_of.end()) b.sub_block(leftover);
    b.terminator();
  }
  return b.trailer().bytes();
}

// Where the data after an end code is read as blocks, the plan's view of the
// rest of the file is wrong; the first such image in file order decides.
TEST(PlanTest, ImagesThatStopShortHandTheRestToTheOneThreadWalk) {
  struct Case {
    const char* name;
    std::vector<std::size_t> short_of;
    ByteVec leftover;
  };
  const std::vector<Case> cases = {
      {"plain bytes", {2}, {1, 2, 3}},
      {"a graphic control extension: one frame more", {1}, {0x21, 0xF9, 4, 0, 9, 0, 0, 0}},
      {"a trailer: frames lost", {3}, {0x3B}},
      {"an image whose table runs past the end", {0}, {0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0x87}},
      {"two of them, the later one run first", {1, 4}, {0x21, 0xF9, 4, 0, 9, 0, 0, 0}},
      {"the last image", {5}, {0x21, 0xFE, 1, 'x', 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ByteVec file = images_stopping_short(6, c.short_of, c.leftover);
    const auto one = testgif::decode(file);
    for (const Spread& how : kSpreads) {
      std::vector<ByteVec> rgba;
      const Spreaded many = spread(file, how, {}, &rgba);
      expect_same(one, many.gif);
      if (!one.ok()) continue;
      EXPECT_EQ(many.planned_frames, c.short_of.front() + 1);
    }
  }
}

// Cut at every length, and with the data of an image cut inside: the same
// text as decode_internal, also where the cut falls on an image's
// terminator (decode_internal is done at the end code there, and fails at
// the next introducer) and where a sub-block runs past the end.
TEST(PlanTest, DamagedFilesFailWithTheSameText) {
  GifBuilder b;
  b.header().lsd(4, 4, 0x81).table(4);
  b.application("NETSCAPE2.0", {{1, 0, 0}}).comment("hello").gce(0x05, 10, 1);
  b.descriptor(2, 2, 0x81, 1, 1).table(4).image_data(2, testgif::lzw_encode({1, 2, 3, 0}, 2), 1);
  b.plain_text(ByteVec(13, 1), {testgif::bytes_of("text")}).raw({0x21, 0x42});
  b.descriptor(3, 2, 0x40).image_data(2, testgif::lzw_encode({0, 1, 2, 3, 3, 2}, 2), 2);
  b.gce(0, 3).descriptor(1, 1).image_data(2, one_pixel_data(3));
  const ByteVec full = b.trailer().bytes();
  std::vector<ByteVec> files;
  for (std::size_t n = 0; n <= full.size(); ++n) files.emplace_back(full.begin(), full.begin() + std::ptrdiff_t(n));
  // A sub-block past the end after an image's codes: decode_internal takes
  // its size byte for a stray byte and goes on, where the scan fails.
  files.push_back(GifBuilder().start().descriptor(1, 1).raw({2}).sub_block(one_pixel_data(1)).raw({200, 0x3B}).bytes());
  files.push_back(GifBuilder().start().descriptor(1, 1).raw({2}).sub_block(one_pixel_data(1)).raw({200, 1}).bytes());
  // A code size of 12, before and after other images.
  files.push_back(GifBuilder().start().descriptor(1, 1).image_data(12, {1}).trailer().bytes());
  files.push_back(GifBuilder().start().descriptor(1, 1).image_data(2, one_pixel_data(1))
                      .descriptor(1, 1).image_data(12, {1}).trailer().bytes());
  std::size_t failures = 0;
  for (std::size_t k = 0; k < files.size(); ++k) {
    SCOPED_TRACE(k);
    const auto one = testgif::decode(files[k]);
    failures += !one.ok();
    for (const Spread& how : kSpreads) expect_same(one, spread(files[k], how).gif);
  }
  // All but the whole file and the one whose cut sub-block, read as blocks,
  // holds a trailer.
  EXPECT_EQ(failures, files.size() - 2);
}

// A real animation cut all along: every image but the last decodes, the last
// one fails or comes out short, as on one thread, and with partial the
// frames before the cut are kept as on one thread.
TEST(PlanTest, CutAnimationsFailAsOnOneThread) {
  const fs::path path = quickgif_test::corpus_folder() / "image-gif/tests/samples/gifplayer-muybridge.gif";
  const auto corpus = quickgif_test::corpus_files();
  QUICKGIF_NEED_CORPUS(corpus);
  const ByteVec whole = quickgif_test::read_bytes(path);
  ASSERT_GT(whole.size(), 100000u);
  for (std::size_t n = 13; n < whole.size(); n += whole.size() / 41) {
    SCOPED_TRACE(n);
    const ByteVec cut(whole.begin(), whole.begin() + std::ptrdiff_t(n));
    const auto one = testgif::decode(cut);
    expect_same(one, spread(cut, {4, 0, false}).gif);
    // With partial, the frames before the cut beside its failure.
    const DecodeLimits partial{UINT64_MAX, UINT64_MAX, true};
    expect_same_file(quickgif::decode_file(cut.data(), cut.size(), partial), spread_file(cut, {4, 0, false}, partial));
  }
}

// Limits are decided from the scan: a file over maxPixels fails in make,
// with decode_internal's text, before anything is decoded. Where an image
// stops short, the walk that takes over counts on from the frames and
// pixels before it, so maxFrames keeps the same frames on every path.
TEST(PlanTest, LimitsHoldAsOnOneThread) {
  struct Case {
    const char* name;
    ByteVec file;
  };
  const std::vector<Case> files = {
      {"five 1x1 images", images_stopping_short(5, {}, {})},
      {"the second stops short", images_stopping_short(5, {1}, {1, 2, 3})},
      {"the fourth stops short", images_stopping_short(5, {3}, {1, 2, 3})},
      {"the second ends the file with a trailer", images_stopping_short(5, {1}, {0x3B})},
  };
  std::vector<DecodeLimits> limits;
  for (const std::uint64_t limit : {0u, 1u, 4u, 5u, 6u}) limits.push_back(DecodeLimits{limit});
  for (const std::uint64_t frames : {0u, 1u, 2u, 3u, 4u, 6u}) limits.push_back(DecodeLimits{UINT64_MAX, frames});
  limits.push_back(DecodeLimits{3, 4});
  for (const Case& c : files) {
    for (const DecodeLimits& limit : limits) {
      SCOPED_TRACE(testing::Message() << c.name << ", maxPixels " << limit.max_pixels << ", maxFrames "
                                      << limit.max_frames);
      const auto one = quickgif::decode_internal(c.file, limit);
      auto plan = DecodePlan::make(c.file, limit);
      ASSERT_EQ(plan.ok(), one.ok());
      if (!one.ok()) {
        EXPECT_EQ(plan.error(), one.error());
        EXPECT_EQ(plan.failure().limit, limit.max_pixels);
        continue;
      }
      for (const Spread& how : kSpreads) expect_same(one, spread(c.file, how, limit).gif);
    }
  }
}

// Once an image has stopped short, a run passes over the images after it
// that it has not started: their RGBA is never written.
TEST(PlanTest, NothingAfterAStopIsDecoded) {
  const ByteVec file = images_stopping_short(6, {1}, {0x21, 0xF9, 4, 0, 9, 0, 0, 0});
  std::vector<ByteVec> rgba;
  const Spreaded many = spread(file, {1, 0, false}, {}, &rgba, 0xA5);
  ASSERT_TRUE(many.gif.ok()) << many.gif.error();
  ASSERT_EQ(rgba.size(), 6u);
  for (std::size_t f = 0; f < rgba.size(); ++f) {
    const bool untouched = std::all_of(rgba[f].begin(), rgba[f].end(), [](std::uint8_t v) { return v == 0xA5; });
    EXPECT_EQ(untouched, f >= 2) << "frame " << f;
  }
  expect_same(testgif::decode(file), many.gif);
}

// Streams made on the runs' threads are counted by the thread that keeps
// them: the one that assembles holds exactly the Gif's, the runs' threads
// none, also for images decoded past a stop and dropped.
TEST(PlanTest, StreamsAreCountedByTheThreadThatHoldsThem) {
  for (const auto& short_of : std::vector<std::vector<std::size_t>>{{}, {2}}) {
    const ByteVec file = images_stopping_short(40, short_of, {0x21, 0xF9, 4, 0, 9, 0, 0, 0});
    const std::int64_t before = quickgif::Bytes::live_bytes();
    {
      const Spreaded many = spread(file, {4, 0, true});
      ASSERT_TRUE(many.gif.ok()) << many.gif.error();
      std::int64_t held = 0;
      for (const auto& frame : many.gif->frames) held += static_cast<std::int64_t>(frame.indexStream.size());
      EXPECT_GT(held, 0);
      EXPECT_EQ(quickgif::Bytes::live_bytes() - before, held);
    }
    EXPECT_EQ(quickgif::Bytes::live_bytes(), before);
  }
}

// With `partial`, what a spread gives is decode_file's: the frames complete
// before a damage beside its failure, a limit's failure alone, for the cut
// files, the images that stop short on damage and the limits above.
TEST(PlanTest, PartialDecodesGiveDecodeFilesFrames) {
  GifBuilder b;
  b.header().lsd(4, 4, 0x81).table(4).gce(0x05, 10, 1);
  b.descriptor(2, 2, 0x81, 1, 1).table(4).image_data(2, testgif::lzw_encode({1, 2, 3, 0}, 2), 1);
  b.gce(0, 3).descriptor(1, 1).image_data(2, one_pixel_data(3)).gce(0, 4);
  b.descriptor(3, 2, 0x40).image_data(2, testgif::lzw_encode({0, 1, 2, 3, 3, 2}, 2), 2);
  const ByteVec full = b.trailer().bytes();
  std::vector<ByteVec> files;
  for (std::size_t n = 0; n <= full.size(); ++n) files.emplace_back(full.begin(), full.begin() + std::ptrdiff_t(n));
  files.push_back(images_stopping_short(5, {1}, {0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0x87}));
  files.push_back(images_stopping_short(5, {2}, {1, 2, 3}));
  files.push_back(GifBuilder().start().descriptor(1, 1).image_data(2, one_pixel_data(1))
                      .descriptor(1, 1).image_data(12, {1}).trailer().bytes());
  const std::vector<DecodeLimits> limits = {{UINT64_MAX, UINT64_MAX, true}, {2, UINT64_MAX, true},
                                            {UINT64_MAX, 2, true}, {2, UINT64_MAX, false}};
  std::size_t kept = 0;
  for (std::size_t k = 0; k < files.size(); ++k) {
    for (const DecodeLimits& limit : limits) {
      SCOPED_TRACE(testing::Message() << "file " << k << ", maxPixels " << limit.max_pixels << ", maxFrames "
                                      << limit.max_frames << ", partial " << limit.partial);
      const quickgif::DecodedFile one = quickgif::decode_file(files[k].data(), files[k].size(), limit);
      kept += one.gif && one.error;
      for (const Spread& how : kSpreads) {
        const quickgif::DecodedFile many = spread_file(files[k], how, limit);
        expect_same_file(one, many);
      }
    }
  }
  EXPECT_GT(kept, 10u);  // damaged files whose complete frames were kept
}

// start gives the plan only for a file of more than one piece; otherwise,
// and for a file that make refuses, decode_file's outcome.
TEST(PlanTest, StartPlansOnlyWhatIsWorthSpreading) {
  GifBuilder big;
  big.start(256, 256);
  for (int k = 0; k < 2; ++k) big.descriptor(256, 256).image_data(2, testgif::lzw_encode(ByteVec(65536, 1), 2));
  const ByteVec two_pieces = big.trailer().bytes();
  const ByteVec damaged_before_images = GifBuilder().start().gce(0, 1).raw({0x21, 0xF9, 9}).bytes();
  struct Case {
    const char* name;
    ByteVec file;
    DecodeLimits limits;
    bool planned;
  };
  const std::vector<Case> cases = {
      {"two pieces", two_pieces, {}, true},
      {"two pieces over maxPixels", two_pieces, {65536 + 1, UINT64_MAX, true}, false},
      {"one image", images_stopping_short(1, {}, {}), {}, false},
      {"damaged before its images, partial", damaged_before_images, {UINT64_MAX, UINT64_MAX, true}, false},
      {"damaged before its images", damaged_before_images, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DecodePlan::Start started = DecodePlan::start(c.file, c.limits);
    EXPECT_EQ(started.plan != nullptr, c.planned);
    const quickgif::DecodedFile one = quickgif::decode_file(c.file.data(), c.file.size(), c.limits);
    EXPECT_EQ(one.gif && one.error, c.file == damaged_before_images && c.limits.partial);
    const quickgif::DecodedFile many = started.plan ? started.plan->assemble_file() : std::move(started.decoded);
    expect_same_file(one, many);
  }
}

TEST(PlanTest, PiecesGroupImagesUntilTheyHoldEnoughPixels) {
  GifBuilder b;
  b.start(100, 100);
  for (const std::uint16_t side : {10, 10, 0, 10, 30, 1}) {  // 100, 100, 0, 100, 900, 1 pixels
    b.descriptor(side, side);
    // An image without pixels has no data: what follows is read as blocks.
    if (side == 0) b.raw({2});
    else b.image_data(2, testgif::lzw_encode(ByteVec(std::size_t(side) * side, 1), 2));
  }
  const ByteVec file = b.trailer().bytes();
  struct Case {
    std::uint64_t piece_pixels;
    std::vector<std::uint64_t> pieces;  // pixels of each
  };
  const std::vector<Case> cases = {
      {0, {100, 100, 0, 100, 900, 1}},
      {200, {200, 1000, 1}},
      {1000, {1200, 1}},
      {5000, {1201}},
  };
  const auto one = testgif::decode(file);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.piece_pixels);
    auto plan = DecodePlan::make(file, {}, c.piece_pixels);
    ASSERT_TRUE(plan.ok()) << plan.error();
    std::vector<std::uint64_t> pieces;
    for (std::size_t p = 0; p < (*plan)->pieces(); ++p) pieces.push_back((*plan)->piece_pixels(p));
    EXPECT_EQ(pieces, c.pieces);
    EXPECT_EQ((*plan)->worth_spreading(), c.pieces.size() > 1);
    expect_same(one, spread(file, {3, c.piece_pixels, false}).gif);
  }
}

}  // namespace
