// Differential check of quickgif against giflib over the corpus: for every
// file that both accept, quickgif's frames must hold the images that giflib
// reads, index for index.
//
// quickgif's frames are giflib's images, one for one and in order, plus the
// frames that a graphics control extension with no image after it opens.
// The expected frame list is rebuilt from giflib's own record of which
// extension blocks precede each image: an image fills the frame its
// extension opened, or opens one of its own with an all-zero gcd.
//
// The corpus: see test/support/corpus.h.

#include <gif_lib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "quickgif/gif.h"
#include "corpus.h"
#include "giflib_memory.h"

// DGifSlurp has put interlaced rasters into display order since giflib 5.0
// (checked against line-by-line reading with DGifGetLine on the corpus's
// interlaced files), which is the order of quickgif's index streams too.
static_assert(GIFLIB_MAJOR >= 5, "the comparison relies on giflib 5 de-interlacing in DGifSlurp");

namespace {

namespace fs = std::filesystem;

using quickgif_test::corpus_files;
using quickgif_test::corpus_folder;

// ---- giflib, reading from memory ----

using giflib_memory::GifHandle;
using giflib_memory::MemoryInput;
using giflib_memory::read_memory;

std::string giflib_error(int code) {
  if (code == 0) return "failed without an error code";
  const char* text = GifErrorString(code);
  return std::string(text != nullptr ? text : "unknown error") + " (" + std::to_string(code) + ")";
}

// Slurps the whole file; on failure returns nothing and sets *error.
GifHandle giflib_slurp(const std::vector<std::uint8_t>& bytes, std::string* error) {
  MemoryInput in{bytes.data(), bytes.size(), 0};
  int code = 0;
  GifHandle gif(DGifOpen(&in, read_memory, &code));
  if (!gif) {
    *error = giflib_error(code);
    return nullptr;
  }
  if (DGifSlurp(gif.get()) != GIF_OK) {
    *error = giflib_error(gif->Error);
    return nullptr;
  }
  // DGifSlurp has read everything; the reader's state is no longer needed.
  gif->UserData = nullptr;
  return gif;
}

// ---- the frames that quickgif should make, from giflib's data ----

struct ExpectedFrame {
  const ExtensionBlock* gce = nullptr;  // null: the frame was opened by an image
  const SavedImage* image = nullptr;    // null: an extension with no image after it
  int image_index = -1;                 // giflib's index of `image`
};

bool is_gce(const ExtensionBlock& block) { return block.Function == GRAPHICS_EXT_FUNC_CODE; }

std::vector<ExpectedFrame> expected_frames(const GifFileType& gif) {
  std::vector<ExpectedFrame> frames;
  auto open_at_extensions = [&frames](int count, const ExtensionBlock* blocks) {
    for (int b = 0; b < count; ++b) {
      if (is_gce(blocks[b])) frames.push_back(ExpectedFrame{&blocks[b]});
    }
  };
  for (int i = 0; i < gif.ImageCount; ++i) {
    const SavedImage& image = gif.SavedImages[i];
    open_at_extensions(image.ExtensionBlockCount, image.ExtensionBlocks);
    if (frames.empty() || frames.back().image != nullptr) frames.emplace_back();
    ExpectedFrame& frame = frames.back();
    frame.image = &image;
    frame.image_index = i;
  }
  // Extensions after the last image open frames that stay empty.
  open_at_extensions(gif.ExtensionBlockCount, gif.ExtensionBlocks);
  return frames;
}

// ---- comparison ----

// Collects the differences of one file, so that each can name its place.
class Differences {
 public:
  explicit Differences(std::string file) : file_(std::move(file)) {}
  std::ostream& add() {
    // One broken file can differ in every frame; the first few tell the story.
    if (++count_ > kShown) return discard_;
    text_ << "\n  " << file_ << ": ";
    return text_;
  }
  int count() const { return count_; }
  std::string text() const {
    std::string t = text_.str();
    if (count_ > kShown) t += "\n  ... and " + std::to_string(count_ - kShown) + " more";
    return t;
  }

 private:
  static constexpr int kShown = 8;
  std::string file_;
  int count_ = 0;
  std::ostringstream text_;
  std::ostringstream discard_;
};

void compare_color_table(const quickgif::ColorTable& got, const ColorMapObject* want,
                         const std::string& where, Differences& diff) {
  const int want_size = want != nullptr ? want->ColorCount : 0;
  if (got.size() != static_cast<std::size_t>(want_size)) {
    diff.add() << where << " color table has " << got.size() << " entries, giflib " << want_size;
    return;
  }
  for (int c = 0; c < want_size; ++c) {
    const GifColorType& w = want->Colors[c];
    const quickgif::Color expected{w.Red, w.Green, w.Blue};
    if (!(got[c] == expected)) {
      diff.add() << where << " color table entry " << c << " is (" << got[c].red << ","
                 << got[c].green << "," << got[c].blue << "), giflib (" << expected.red << ","
                 << expected.green << "," << expected.blue << ")";
      return;
    }
  }
}

void compare_gcd(const quickgif::GraphicsControlExtension& got, const ExtensionBlock* gce,
                 const std::string& where, Differences& diff) {
  if (gce == nullptr) {
    if (!(got == quickgif::GraphicsControlExtension{}))
      diff.add() << where << " has no graphics control extension but a non-zero gcd";
    return;
  }
  if (gce->ByteCount < 4) {
    diff.add() << where << " graphics control extension holds " << gce->ByteCount
               << " bytes in giflib, 4 expected";
    return;
  }
  // The raw bytes, since giflib's decoded form drops the index when the flag is clear.
  const std::uint8_t* b = gce->Bytes;
  const quickgif::GraphicsControlExtension expected{
      static_cast<std::uint32_t>((b[0] >> 2) & 7), (b[0] & 2) != 0, (b[0] & 1) != 0,
      static_cast<std::uint32_t>(b[1] | (b[2] << 8)), b[3]};
  if (!(got == expected)) {
    diff.add() << where << " gcd (disposal " << got.disposalMethod << ", user input "
               << got.userInputFlag << ", transparent " << got.transparentColorFlag << "/"
               << got.transparentColorIndex << ", delay " << got.delayTime << ") differs from giflib ("
               << expected.disposalMethod << ", " << expected.userInputFlag << ", "
               << expected.transparentColorFlag << "/" << expected.transparentColorIndex << ", "
               << expected.delayTime << ")";
  }
}

void compare_frame(const quickgif::Frame& got, const ExpectedFrame& want, const GifFileType& gif,
                   const std::string& where, Differences& diff) {
  compare_gcd(got.gcd, want.gce, where, diff);

  if (want.image == nullptr) {
    if (!(got.im == quickgif::ImageDescriptor{}) || !got.colorTable.empty() ||
        !got.indexStream.empty()) {
      diff.add() << where << " should hold no image (a graphics control extension with none after it)";
    }
    return;
  }

  const GifImageDesc& d = want.image->ImageDesc;
  const quickgif::ImageDescriptor& im = got.im;
  if (im.left != static_cast<std::uint32_t>(d.Left) || im.top != static_cast<std::uint32_t>(d.Top) ||
      im.width != static_cast<std::uint32_t>(d.Width) ||
      im.height != static_cast<std::uint32_t>(d.Height) || im.interlaceFlag != d.Interlace) {
    diff.add() << where << " descriptor " << im.left << "," << im.top << " " << im.width << "x"
               << im.height << (im.interlaceFlag ? " interlaced" : "") << ", giflib image "
               << want.image_index << " " << d.Left << "," << d.Top << " " << d.Width << "x"
               << d.Height << (d.Interlace ? " interlaced" : "");
    return;
  }

  compare_color_table(got.colorTable, d.ColorMap != nullptr ? d.ColorMap : gif.SColorMap, where,
                      diff);

  const std::size_t pixels = std::size_t{im.width} * im.height;
  if (got.indexStream.size() != pixels) {
    diff.add() << where << " index stream holds " << got.indexStream.size() << " entries, not "
               << im.width << "x" << im.height << " = " << pixels;
    return;
  }
  const std::uint8_t* raster = want.image->RasterBits;
  if (pixels != 0 && raster == nullptr) {
    diff.add() << where << " giflib image " << want.image_index << " has no raster";
    return;
  }
  auto mismatch = std::mismatch(got.indexStream.begin(), got.indexStream.end(), raster);
  if (mismatch.first != got.indexStream.end()) {
    const std::size_t k = static_cast<std::size_t>(mismatch.first - got.indexStream.begin());
    diff.add() << where << " (giflib image " << want.image_index << ") first differing index at "
               << k << " (x " << k % im.width << ", y " << k / im.width << "): quickgif "
               << int{*mismatch.first} << ", giflib " << int{*mismatch.second};
  }
}

TEST(GiflibPeer, CorpusFramesMatchGiflibImages) {
  const fs::path root = corpus_folder();
  const std::vector<fs::path> files = corpus_files(root);
  QUICKGIF_NEED_CORPUS(files);
  int giflib_rejects = 0, both_reject = 0, quickgif_only_rejects = 0;
  int identical = 0, differing = 0, extension_only_frames = 0;
  std::string quickgif_rejected;

  for (const fs::path& path : files) {
    const std::string name = fs::relative(path, root).generic_string();
    const std::vector<std::uint8_t> bytes = quickgif_test::read_bytes(path);

    auto ours = quickgif::decode_internal(bytes.data(), bytes.size());
    std::string giflib_failure;
    GifHandle peer = giflib_slurp(bytes, &giflib_failure);
    if (!peer) {
      ++(ours ? giflib_rejects : both_reject);
      continue;
    }
    if (!ours) {
      ++quickgif_only_rejects;
      quickgif_rejected += "\n  " + name + ": " + ours.error();
      continue;
    }

    const std::vector<ExpectedFrame> want = expected_frames(*peer);
    const std::vector<quickgif::Frame>& got = ours->frames;
    Differences diff(name);

    if (got.size() != want.size()) {
      diff.add() << "quickgif made " << got.size() << " frames, giflib's " << peer->ImageCount
                 << " images and their extensions call for " << want.size();
    } else {
      compare_color_table(ours->globalTable, peer->SColorMap, "global", diff);
      for (std::size_t k = 0; k < got.size(); ++k) {
        compare_frame(got[k], want[k], *peer, "frame " + std::to_string(k), diff);
      }
    }

    if (diff.count() > 0) {
      ++differing;
      ADD_FAILURE() << diff.count() << " difference(s) from giflib:" << diff.text();
    } else {
      ++identical;
      extension_only_frames += static_cast<int>(got.size()) - peer->ImageCount;
    }
  }

  const int compared = identical + differing;
  std::printf(
      "[ giflib   ] %zu .gif files under %s\n"
      "[ giflib   ] %d decoded by both: %d identical (besides giflib's images, %d frames of an "
      "extension with no image), %d differing\n"
      "[ giflib   ] %d rejected by giflib only, %d by both, %d by quickgif only%s\n",
      files.size(), root.string().c_str(), compared, identical, extension_only_frames, differing,
      giflib_rejects, both_reject, quickgif_only_rejects, quickgif_rejected.c_str());
  RecordProperty("compared", compared);
  RecordProperty("identical", identical);
  RecordProperty("differing", differing);
  RecordProperty("quickgif_only_rejects", quickgif_only_rejects);

  // A corpus where nothing could be compared checks nothing.
  EXPECT_GT(compared, 0) << "no corpus file was decoded by both quickgif and giflib";
}

}  // namespace
