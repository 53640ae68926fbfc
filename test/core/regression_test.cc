// Inputs that once made the decoder misbehave, kept in fuzz/regressions: each
// must decode or fail with a text, and every frame it gives must expand, up to
// a size that any test machine holds. A few bytes there announce 65535 x
// 65535, whose RGBA alone is 16 GiB: decoding it must cost nothing, but
// expanding it really needs the memory, and the JavaScript side refuses it
// before starting (hostile tests).
#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "quickgif/gif.h"

namespace {

constexpr std::size_t kMaxExpandedPixels = std::size_t(1) << 24;  // 64 MiB of RGBA

TEST(RegressionTest, EveryKeptInputDecodesOrFailsCleanly) {
  const std::filesystem::path dir = QUICKGIF_REGRESSIONS_DIR;
  std::size_t seen = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (!entry.is_regular_file() || entry.path().filename() == "README.md") continue;
    ++seen;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    auto gif = quickgif::decode_internal(bytes.data(), bytes.size());
    if (!gif) {
      EXPECT_FALSE(gif.error().empty()) << entry.path();
      continue;
    }
    for (const quickgif::Frame& frame : gif->frames) {
      EXPECT_EQ(frame.indexStream.size(), std::size_t(frame.im.width) * frame.im.height) << entry.path();
      if (frame.indexStream.size() > kMaxExpandedPixels) continue;
      auto rgba = frame.decode();
      ASSERT_TRUE(rgba.ok()) << entry.path() << ": " << rgba.error();
      EXPECT_EQ(rgba->size(), 4 * frame.indexStream.size()) << entry.path();
    }
  }
  // The folder is part of the repository: finding nothing in it is a fault.
  EXPECT_GT(seen, 0u) << "no kept inputs in " << dir;
}

}  // namespace
