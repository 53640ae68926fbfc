// StreamDecoder against decode_internal: any file, cut into chunks anywhere,
// gives the frames of the whole file's decode in order, and then the whole
// file's end (or, for a file cut short, the error that decode_internal gives
// of the bytes that arrived); the header, comments and loop count are
// read_info's.
#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "corpus.h"
#include "gif_builder.h"
#include "quickgif/gif.h"
#include "quickgif/compose.h"
#include "quickgif/info.h"
#include "quickgif/stream.h"

namespace {

using quickgif::StreamDecoder;
using Event = StreamDecoder::Event;

struct Streamed {
  bool header = false;
  std::string version;
  quickgif::LogicalScreenDescriptor lsd;
  quickgif::ColorTable global_table;
  std::vector<quickgif::Frame> frames;
  std::vector<std::string> comments;
  std::optional<std::uint32_t> loop_count;
  bool ended = false;  // the trailer
  std::optional<std::string> error;
  std::size_t most_held = 0;
};

// Feeds `bytes` cut at `cuts` (sorted offsets), pulling every item after each
// chunk, then ends the source.
Streamed stream(const std::vector<std::uint8_t>& bytes, const std::vector<std::size_t>& cuts,
                quickgif::DecodeLimits limits = {}) {
  StreamDecoder decoder(limits);
  Streamed out;
  std::size_t from = 0;
  // bytes_wanted() is a lower bound: nothing comes before that many more
  // bytes have been fed (or the source has ended).
  std::size_t wanted = 0, fed = 0;
  auto drain = [&]() {
    for (bool first = true;; first = false) {
      out.most_held = std::max(out.most_held, decoder.held_bytes());
      const Event event = decoder.next();
      if (first && event != Event::kNeedInput && !decoder.finished()) {
        EXPECT_GE(fed, wanted) << "an item came before the bytes wanted";
      }
      switch (event) {
        case Event::kNeedInput:
          wanted = decoder.bytes_wanted();
          fed = 0;
          EXPECT_GE(wanted, 1u);
          return true;
        case Event::kHeader:
          EXPECT_FALSE(out.header);
          out.header = true;
          out.version = decoder.version();
          out.lsd = decoder.lsd();
          out.global_table = decoder.global_table();
          break;
        case Event::kComment: out.comments.push_back(decoder.comment()); break;
        case Event::kLoopCount: out.loop_count = decoder.loop_count(); break;
        case Event::kImage: decoder.decompress_pending(); break;
        case Event::kFrame:
          EXPECT_EQ(decoder.frame_index(), out.frames.size());
          out.frames.push_back(decoder.take_frame());
          break;
        case Event::kEnd: out.ended = true; return false;
        case Event::kError: out.error = decoder.error(); return false;
      }
    }
  };
  for (std::size_t i = 0; i <= cuts.size(); ++i) {
    const std::size_t to = i < cuts.size() ? cuts[i] : bytes.size();
    decoder.feed({bytes.data() + from, to - from});
    fed += to - from;
    from = to;
    if (!drain()) return out;
  }
  decoder.finish();
  if (drain()) ADD_FAILURE() << "the decoder asks for input after the source ended";
  return out;
}

std::vector<std::size_t> every(std::size_t step, std::size_t size) {
  std::vector<std::size_t> cuts;
  for (std::size_t k = step; k < size; k += step) cuts.push_back(k);
  return cuts;
}

std::vector<std::size_t> random_cuts(std::size_t size, std::size_t count, std::mt19937& rng) {
  std::vector<std::size_t> cuts;
  if (size < 2) return cuts;
  std::uniform_int_distribution<std::size_t> pick(1, size - 1);
  for (std::size_t k = 0; k < count; ++k) cuts.push_back(pick(rng));
  std::sort(cuts.begin(), cuts.end());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  return cuts;
}

// Field for field; a stream of more than 16 Mi indices (a few bytes can
// announce 65535 x 65535, made of zero pages) by its size and first bytes,
// so that the comparison does not read gigabytes of zeros.
void expect_same_frame(const quickgif::Frame& got, const quickgif::Frame& want, const std::string& what) {
  constexpr std::size_t kCompared = std::size_t(1) << 24;
  if (want.indexStream.size() <= kCompared) {
    EXPECT_EQ(got, want) << what;
    return;
  }
  EXPECT_EQ(got.gcd, want.gcd) << what;
  EXPECT_EQ(got.im, want.im) << what;
  EXPECT_EQ(got.colorTable, want.colorTable) << what;
  ASSERT_EQ(got.indexStream.size(), want.indexStream.size()) << what;
  EXPECT_TRUE(std::equal(want.indexStream.begin(), want.indexStream.begin() + kCompared, got.indexStream.begin())) << what;
}

// What the stream of `bytes` (the whole source) must give: decode_internal's
// frames, or its error after the frames of the complete file that came before
// it; with a complete file, read_info's comments and loop count.
void expect_as_decoded(const std::vector<std::uint8_t>& bytes, const std::vector<std::uint8_t>& whole_file,
                       const Streamed& got, const std::string& what, const quickgif::DecodeLimits& limits = {}) {
  const auto whole = quickgif::decode_internal(whole_file.data(), whole_file.size(), limits);
  const auto cut = quickgif::decode_internal(bytes.data(), bytes.size(), limits);
  if (cut) {
    ASSERT_FALSE(got.error) << what << ": " << *got.error;
    EXPECT_TRUE(got.ended) << what;
    EXPECT_TRUE(got.header) << what;
    EXPECT_EQ(got.version, cut->version) << what;
    EXPECT_EQ(got.lsd, cut->lsd) << what;
    EXPECT_EQ(got.global_table, cut->globalTable) << what;
    ASSERT_EQ(got.frames.size(), cut->frames.size()) << what;
    for (std::size_t k = 0; k < got.frames.size(); ++k) expect_same_frame(got.frames[k], cut->frames[k], what + " frame " + std::to_string(k));
    const auto info = quickgif::read_info(bytes.data(), bytes.size());
    if (info && info->frames.size() == cut->frames.size() && limits.max_frames == UINT64_MAX) {
      EXPECT_EQ(got.comments, info->comments) << what;
      EXPECT_EQ(got.loop_count, info->loopCount) << what;
    }
    return;
  }
  ASSERT_TRUE(got.error) << what << ": no error, expected " << cut.error();
  EXPECT_EQ(*got.error, cut.error()) << what;
  // The frames that came before the error are those that the whole-file
  // decode keeps beside it.
  const auto partial = quickgif::decode_partial(bytes, limits);
  ASSERT_TRUE(partial.error) << what;
  EXPECT_EQ(partial.error->text, cut.error()) << what;
  ASSERT_EQ(partial.gif.frames.size(), got.frames.size()) << what;
  for (std::size_t k = 0; k < got.frames.size(); ++k) expect_same_frame(got.frames[k], partial.gif.frames[k], what + " partial frame " + std::to_string(k));
  // The frames that came before the error are the whole file's.
  if (whole) {
    ASSERT_LE(got.frames.size(), whole->frames.size()) << what;
    for (std::size_t k = 0; k < got.frames.size(); ++k) expect_same_frame(got.frames[k], whole->frames[k], what + " frame " + std::to_string(k));
  }
}

// The corpus's files, then the kept fuzz inputs, which are there in every
// checkout.
std::vector<std::filesystem::path> inputs(std::vector<std::filesystem::path> paths = quickgif_test::corpus_files()) {
  for (const auto& entry : std::filesystem::directory_iterator(QUICKGIF_REGRESSIONS_DIR)) {
    if (entry.path().extension() == ".gif") paths.push_back(entry.path());
  }
  return paths;
}

TEST(StreamTest, AnyChunkingGivesTheWholeFilesDecode) {
  std::mt19937 rng(23);
  const auto corpus = quickgif_test::corpus_files();
  std::size_t files = 0;
  for (const auto& path : inputs(corpus)) {
    const auto bytes = quickgif_test::read_bytes(path);
    ++files;
    const std::string name = path.filename().string();
    expect_as_decoded(bytes, bytes, stream(bytes, {}), name + " whole");
    // One byte at a time costs a call per byte: the large files take odd
    // small steps instead.
    const std::size_t step = bytes.size() <= (std::size_t(256) << 10) ? 1 : 997;
    expect_as_decoded(bytes, bytes, stream(bytes, every(step, bytes.size())), name + " small steps");
    expect_as_decoded(bytes, bytes, stream(bytes, every(65536, bytes.size())), name + " 64 KiB");
    expect_as_decoded(bytes, bytes, stream(bytes, random_cuts(bytes.size(), 20, rng)), name + " random");
  }
  // The kept inputs alone are checked, then the test says the corpus was
  // missing.
  QUICKGIF_NEED_CORPUS(corpus);
  EXPECT_GT(files, 8u);
}

// Every prefix of the small files, and random ones of the large: each one
// streamed in two pieces cut at another random point.
TEST(StreamTest, ASourceThatEndsEarlyFailsAsTheCutFile) {
  std::mt19937 rng(2023);
  for (const auto& path : inputs()) {
    const auto bytes = quickgif_test::read_bytes(path);
    std::vector<std::size_t> ends;
    if (bytes.size() <= 2048) {
      for (std::size_t k = 0; k < bytes.size(); ++k) ends.push_back(k);
    } else {
      ends = random_cuts(bytes.size(), 16, rng);
    }
    for (const std::size_t end : ends) {
      const std::vector<std::uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(end));
      const auto split = random_cuts(end, 1, rng);
      expect_as_decoded(cut, bytes, stream(cut, split), path.filename().string() + " cut at " + std::to_string(end));
    }
  }
}

TEST(StreamTest, GarbageFailsAtItsFirstBadByte) {
  // The signature is refused as soon as its three bytes are in, before the
  // source ends.
  StreamDecoder decoder;
  const std::uint8_t bad[] = {'G', 'I', 'G'};
  decoder.feed(bad);
  ASSERT_EQ(decoder.next(), Event::kError);
  EXPECT_EQ(decoder.error(), quickgif::decode_internal(bad, sizeof bad).error());
}

// An image of w x h pixels of varied indices, seeded.
testgif::GifBuilder& noise_image(testgif::GifBuilder& builder, std::uint16_t w, std::uint16_t h, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<std::uint8_t> indices(std::size_t(w) * h);
  for (auto& i : indices) i = static_cast<std::uint8_t>(rng() % 256);
  return builder.descriptor(w, h).image_data(8, testgif::lzw_encode(indices, 8));
}

TEST(StreamTest, HoldsOneImagesDataAtMost) {
  // Frames of about 4 KB of data each, fed 1 KiB at a time: what is held
  // never reaches two images' data.
  testgif::GifBuilder builder;
  builder.header().lsd(64, 64, 0xF7).table(256);
  for (std::uint32_t k = 0; k < 50; ++k) noise_image(builder.gce(), 64, 64, k);
  const auto bytes = builder.trailer().bytes();
  const Streamed got = stream(bytes, every(1024, bytes.size()));
  ASSERT_FALSE(got.error) << *got.error;
  EXPECT_EQ(got.frames.size(), 50u);
  EXPECT_LT(got.most_held, 2 * bytes.size() / 50);
}

TEST(StreamTest, ThePendingImageIsExpandedIntoABlockOfItsRgbaOnly) {
  testgif::GifBuilder builder;
  builder.header().lsd(8, 8, 0xF7).table(256);
  noise_image(builder.gce(), 8, 8, 1);
  const auto bytes = builder.trailer().bytes();
  for (const std::size_t size : {4 * 64, 4 * 64 - 1, 4 * 64 + 1, 0}) {
    StreamDecoder decoder;
    decoder.feed(bytes);
    decoder.finish();
    Event event = Event::kNeedInput;
    while ((event = decoder.next()) != Event::kImage) ASSERT_TRUE(event == Event::kHeader) << int(event);
    std::vector<std::uint8_t> rgba(size, 0xAB);
    EXPECT_EQ(decoder.decompress_pending(rgba), size == 4 * 64) << size;
    ASSERT_EQ(decoder.next(), Event::kFrame);
    const quickgif::Frame frame = decoder.take_frame();
    std::vector<std::uint8_t> want(size, 0xAB);
    if (size == frame.rgba_size()) frame.expand_into(want.data());
    EXPECT_EQ(rgba, want) << size;
  }
}

TEST(StreamTest, MaxPixelsIsCheckedBeforeTheImageData) {
  // The second image passes the bound: it fails once its descriptor is in,
  // with none of its data there yet.
  testgif::GifBuilder builder;
  builder.header().lsd(8, 8, 0xF7).table(256);
  noise_image(builder.gce(), 8, 8, 1).gce();
  const auto first = builder.bytes();
  noise_image(builder, 8, 8, 2).trailer();
  const auto bytes = builder.bytes();
  const std::vector<std::uint8_t> head(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(first.size() + 10));
  StreamDecoder decoder(quickgif::DecodeLimits{100});
  decoder.feed(head);
  std::vector<Event> events;
  for (Event e = decoder.next(); e != Event::kNeedInput && e != Event::kError; e = decoder.next()) {
    if (e == Event::kImage) decoder.decompress_pending();
    events.push_back(e);
  }
  EXPECT_EQ(events, (std::vector<Event>{Event::kHeader, Event::kImage, Event::kFrame}));
  EXPECT_EQ(decoder.error(), quickgif::decode_internal(bytes.data(), bytes.size(), {100}).error());
}

// The limits, as decode_internal applies them: maxFrames ends the stream as
// the trailer does, before the block that would open one more frame, and
// maxPixels fails at the image that passes it.
TEST(StreamTest, LimitsAreTheWholeFilesDecodes) {
  testgif::GifBuilder builder;
  builder.header().lsd(8, 8, 0xF7).table(256).comment("first");
  noise_image(builder.gce(0, 1), 8, 8, 1);
  noise_image(builder, 4, 4, 2);           // an image that no extension opened
  builder.gce(0, 3).gce(0, 4);             // an extension that no image follows
  noise_image(builder, 8, 8, 3).comment("last");
  const auto bytes = builder.trailer().bytes();
  std::vector<quickgif::DecodeLimits> limits;
  for (const std::uint64_t frames : {0u, 1u, 2u, 3u, 4u, 5u}) limits.push_back({UINT64_MAX, frames});
  for (const std::uint64_t pixels : {0u, 64u, 80u, 143u, 144u}) limits.push_back({pixels});
  for (const auto& limit : limits) {
    const std::string what = "maxPixels " + std::to_string(limit.max_pixels) + ", maxFrames " + std::to_string(limit.max_frames);
    for (const std::size_t step : {1u, 7u, 4096u}) {
      expect_as_decoded(bytes, bytes, stream(bytes, every(step, bytes.size()), limit), what, limit);
    }
  }
}

// A 1x1 image whose data goes on in full sub-blocks of bytes that start no
// block: decode_internal takes one pixel and reads the rest as stray bytes.
// The stream holds no more of them than a try of what the image can use.
TEST(StreamTest, DataPastWhatTheImageReadsIsNotHeld) {
  testgif::GifBuilder builder;
  builder.start().descriptor(1, 1).raw({2}).sub_block(testgif::pack_codes({4, 1, 5}, 3));
  const std::vector<std::uint8_t> filler(255, 0x01);
  for (int k = 0; k < 16 * 1024; ++k) builder.sub_block(filler);  // 4 MiB
  const auto bytes = builder.terminator().trailer().bytes();
  const Streamed got = stream(bytes, every(65536, bytes.size()));
  expect_as_decoded(bytes, bytes, got, "64 KiB chunks");
  EXPECT_EQ(got.frames.size(), 1u);
  EXPECT_LT(got.most_held, std::size_t(1) << 20);
  // Data that the image reads to its end (clear codes, which make no pixel,
  // then its pixel): the tries run out of it and it is held whole.
  std::vector<testgif::Code> codes(std::size_t(1) << 20, {4, 3});
  codes.push_back({2, 3});
  codes.push_back({5, 3});
  const auto cleared = testgif::GifBuilder().start().descriptor(1, 1).image_data(2, testgif::pack_codes(codes)).trailer().bytes();
  for (const std::size_t step : {1000u, 65536u}) {
    const Streamed read = stream(cleared, every(step, cleared.size()));
    expect_as_decoded(cleared, cleared, read, "clear codes, " + std::to_string(step));
    ASSERT_EQ(read.frames.size(), 1u);
    EXPECT_EQ(read.frames[0].indexStream[0], 2);
  }
}

}  // namespace

namespace {

// Composition::show, a frame at a time as a stream gives them, draws the
// screens that next() draws from the whole Gif, disposal 3 included.
TEST(StreamTest, FramesShownOneAtATimeComposeAsTheWholeGif) {
  const auto corpus = quickgif_test::corpus_files();
  std::size_t composed = 0;
  for (const auto& path : inputs(corpus)) {
    const auto bytes = quickgif_test::read_bytes(path);
    auto gif = quickgif::decode_internal(bytes.data(), bytes.size());
    if (!gif || std::uint64_t{gif->lsd.width} * gif->lsd.height > (1u << 22)) continue;
    for (const auto backdrop : {quickgif::Backdrop::kTransparent, quickgif::Backdrop::kLsd}) {
      quickgif::Composition whole(*gif, backdrop);
      quickgif::Composition each(quickgif::Gif{gif->version, gif->lsd, gif->globalTable, {}}, backdrop);
      if (whole.start()) continue;  // refused alike: the backdrop is checked by start() in both
      ASSERT_FALSE(each.start()) << path;
      const std::size_t size = *whole.screen_bytes();
      std::vector<std::uint8_t> a(size), b(size);
      std::size_t k = 0;
      for (const quickgif::Frame& frame : gif->frames) {
        if (quickgif::holds_no_image(frame)) {
          ++k;
          continue;
        }
        ASSERT_EQ(whole.next(a.data()), k) << path;
        ASSERT_FALSE(each.show(frame, b.data())) << path;
        ASSERT_EQ(a, b) << path << " frame " << k;
        ++k;
        ++composed;
      }
      EXPECT_FALSE(whole.next(a.data())) << path;
    }
  }
  QUICKGIF_NEED_CORPUS(corpus);
  EXPECT_GT(composed, 100u);
}

}  // namespace

namespace {

// Disposal 3 under frames that grow: the rectangle show() saves grows with
// them and still holds what the previous frame saved when it does.
TEST(StreamTest, TheRectangleSavedForDisposal3GrowsWithTheFrames) {
  quickgif::Gif gif;
  gif.lsd.width = 6;
  gif.lsd.height = 4;
  const quickgif::ColorTable table{{10, 0, 0}, {0, 20, 0}, {0, 0, 30}};
  const auto frame = [&](std::uint32_t w, std::uint32_t h, std::uint32_t left, std::uint8_t index, std::uint32_t disposal) {
    quickgif::Frame f;
    f.gcd.disposalMethod = disposal;
    f.im = {left, 0, w, h, false, false};
    f.colorTable = table;
    const std::vector<std::uint8_t> indices(std::size_t(w) * h, index);
    f.indexStream = quickgif::IndexStream(quickgif::Bytes(std::span<const std::uint8_t>(indices)));
    return f;
  };
  gif.frames = {frame(2, 2, 0, 0, 1), frame(3, 2, 1, 1, 3), frame(6, 4, 0, 2, 3), frame(1, 1, 5, 1, 0)};
  quickgif::Composition whole(gif, quickgif::Backdrop::kTransparent);
  quickgif::Composition each(quickgif::Gif{gif.version, gif.lsd, gif.globalTable, {}}, quickgif::Backdrop::kTransparent);
  ASSERT_FALSE(whole.start());
  ASSERT_FALSE(each.start());
  std::vector<std::uint8_t> a(*whole.screen_bytes()), b(a.size());
  for (const quickgif::Frame& f : gif.frames) {
    ASSERT_TRUE(whole.next(a.data()));
    ASSERT_FALSE(each.show(f, b.data()));
    EXPECT_EQ(a, b);
  }
}

}  // namespace
