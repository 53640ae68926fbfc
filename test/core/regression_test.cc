// Inputs that once made the decoder misbehave, kept in fuzz/regressions: each
// must give what fuzz/regressions/expected.tsv says, its frame count or the
// exact text of its failure, and every frame it gives must expand, up to a
// size that any test machine holds. A few bytes there announce 65535 x
// 65535, whose RGBA alone is 16 GiB: decoding it must cost nothing, but
// expanding it really needs the memory, and the JavaScript side refuses it
// before starting (hostile tests).
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "quickgif/gif.h"

namespace {

constexpr std::size_t kMaxExpandedPixels = std::size_t(1) << 24;  // 64 MiB of RGBA

// The folder's files that are not inputs.
const std::set<std::string> kNotInputs = {"README.md", "make.js", "expected.tsv"};

// expected.tsv: name -> "frames: N" or "error: <text>"; '#' starts a comment.
std::map<std::string, std::string> expected_outcomes(const std::filesystem::path& file) {
  std::map<std::string, std::string> outcomes;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    const std::size_t tab = line.find('\t');
    EXPECT_NE(tab, std::string::npos) << "no tab in: " << line;
    if (tab == std::string::npos) continue;
    EXPECT_TRUE(outcomes.emplace(line.substr(0, tab), line.substr(tab + 1)).second) << "named twice: " << line;
  }
  return outcomes;
}

TEST(RegressionTest, EveryKeptInputGivesWhatTheListSays) {
  const std::filesystem::path dir = QUICKGIF_REGRESSIONS_DIR;
  const auto expected = expected_outcomes(dir / "expected.tsv");
  std::set<std::string> seen;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (!entry.is_regular_file() || kNotInputs.count(name) != 0) continue;
    seen.insert(name);
    std::ifstream in(entry.path(), std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    auto gif = quickgif::decode_internal(bytes.data(), bytes.size());
    const std::string outcome = gif ? "frames: " + std::to_string(gif->frames.size()) : "error: " + gif.error();
    const auto want = expected.find(name);
    if (want == expected.end()) {
      ADD_FAILURE() << name << " is not in expected.tsv; it gives:\n" << name << '\t' << outcome;
    } else {
      EXPECT_EQ(outcome, want->second) << name;
    }
    if (!gif) continue;
    for (const quickgif::Frame& frame : gif->frames) {
      EXPECT_EQ(frame.indexStream.size(), std::size_t(frame.im.width) * frame.im.height) << name;
      if (frame.indexStream.size() > kMaxExpandedPixels) continue;
      auto rgba = frame.decode();
      ASSERT_TRUE(rgba.ok()) << name << ": " << rgba.error();
      EXPECT_EQ(rgba->size(), 4 * frame.indexStream.size()) << name;
    }
  }
  // The folder is part of the repository: finding nothing in it is a fault,
  // and so is a listed input that is not there.
  EXPECT_GT(seen.size(), 0u) << "no kept inputs in " << dir;
  for (const auto& [name, outcome] : expected) EXPECT_EQ(seen.count(name), 1u) << name << " is listed but missing";
}

}  // namespace
