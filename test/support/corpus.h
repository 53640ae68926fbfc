// The shared corpus of real GIF files, read in place beside the repository:
// where it is and which files count, for every C++ test and the benchmark.
//
// Where: $QUICKGIF_CORPUS, else ../shared/corpus beside the repository
// (QUICKGIF_SOURCE_DIR, set by CMake). A test that needs it and finds it
// missing skips, saying so, unless QUICKGIF_REQUIRE_CORPUS is set (CI sets
// it), and then fails: a green run must have checked what it says it checks.
#pragma once

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

namespace quickgif_test {

namespace fs = std::filesystem;

inline fs::path corpus_folder() {
  if (const char* env = std::getenv("QUICKGIF_CORPUS"); env != nullptr && *env != '\0') return env;
  return fs::path(QUICKGIF_SOURCE_DIR) / ".." / "shared" / "corpus";
}

// Files ending in .gif, whatever the case.
inline bool is_gif(const fs::path& p) {
  std::string ext = p.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext == ".gif";
}

// Every GIF file under `root`, sorted; none when the folder is missing.
inline std::vector<fs::path> corpus_files(const fs::path& root = corpus_folder()) {
  std::vector<fs::path> paths;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it); it.increment(ec)) {
    if (it->is_regular_file() && is_gif(it->path())) paths.push_back(it->path());
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

inline std::vector<std::uint8_t> read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline bool corpus_required() {
  const char* env = std::getenv("QUICKGIF_REQUIRE_CORPUS");
  return env != nullptr && *env != '\0' && std::string(env) != "0";
}

}  // namespace quickgif_test

// In a test: stops it when the corpus gave no files, by failing where the
// corpus is required and skipping elsewhere.
#define QUICKGIF_NEED_CORPUS(files)                                                                      \
  do {                                                                                                   \
    if ((files).empty()) {                                                                               \
      if (::quickgif_test::corpus_required()) {                                                          \
        FAIL() << "no corpus at " << ::quickgif_test::corpus_folder() << " (QUICKGIF_REQUIRE_CORPUS is set)"; \
      }                                                                                                  \
      GTEST_SKIP() << "no corpus at " << ::quickgif_test::corpus_folder();                               \
    }                                                                                                    \
  } while (0)
