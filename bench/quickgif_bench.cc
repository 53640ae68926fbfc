// Decoding speed of quickgif against giflib, file by file over the corpus.
//
//   cmake -S . -B build-bench -DQUICKGIF_BENCH=ON -DQUICKGIF_TESTS=OFF && cmake --build build-bench -j && build-bench/bench/quickgif_bench
//
// `npm run bench` (bench/run.js) builds and runs this beside the JavaScript
// figures and reads its --benchmark_out JSON.
//
// Corpus folder: the first argument that is not a --benchmark flag, else
// the corpus that test/support/corpus.h finds. Every .gif
// under it is taken, recursively. Google Benchmark flags pass through; the
// defaults here are --benchmark_repetitions=9 --benchmark_min_time=0.05
// --benchmark_enable_random_interleaving=true, and e.g.
// --benchmark_filter=muybridge narrows the run to some files. Interleaving
// the repetitions of all benchmarks in random order spreads the load of a
// shared machine over both decoders alike: without it, two copies of one
// file in the corpus came out 60% apart.
//
// Both sides do the same work on bytes already in memory: parse, decompress
// every image, expand every image to RGBA (4 bytes a pixel through a
// 256-entry lookup), free everything. Each image's RGBA is freed once it is
// written, so the next one reuses its memory; with --keep-frames both keep
// every image's RGBA until the file is done, as gif.decodeFrames() must
// hand them all back at once, and then write memory that is new to them.
// Times are the median of the repetitions' CPU time per iteration, which a
// busy shared machine disturbs less than wall time. The pixel count of a
// file is the sum of the index stream lengths of all its images (giflib's
// rasters); quickgif makes every image a frame too, so one count serves
// both sides and the ratio is a plain time ratio. Ratio = quickgif MP/s /
// giflib MP/s: above 1 means quickgif is faster.

#include <benchmark/benchmark.h>
#include <gif_lib.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "corpus.h"
#include "quickgif/gif.h"
#include "giflib_memory.h"

namespace {

namespace fs = std::filesystem;

// Files below this many pixels take a few microseconds; fixed costs (opening,
// table setup) dominate them, so the headline median leaves them out.
constexpr std::uint64_t kLargeFilePixels = 100'000;

struct Sample {
  std::string name;  // path relative to the corpus folder
  std::vector<std::uint8_t> bytes;
  std::uint64_t pixels = 0;         // all images, as giflib decodes them
  std::size_t images = 0;           // giflib's image count
  std::size_t frames = 0;           // quickgif's frame count
};

struct Outcome {
  bool ok = false;
  std::string error;
  std::uint64_t pixels = 0;
  std::size_t count = 0;  // frames or images
};

// --keep-frames: every image's RGBA stays allocated until the file is done.
bool keep_frames = false;

// ---- quickgif ----

Outcome run_quickgif(const Sample& s) {
  Outcome out;
  auto gif = quickgif::decode_internal(s.bytes.data(), s.bytes.size());
  if (!gif) {
    out.error = gif.error();
    return out;
  }
  std::vector<quickgif::Bytes> kept;
  for (const auto& frame : gif->frames) {
    auto rgba = frame.decode();
    if (!rgba) {
      out.error = "frame.decode: " + rgba.error();
      return out;
    }
    benchmark::DoNotOptimize(rgba->data());
    out.pixels += frame.indexStream.size();
    if (keep_frames) kept.push_back(std::move(*rgba));
  }
  out.count = gif->frames.size();
  out.ok = true;
  return out;
}

// ---- giflib ----

using giflib_memory::GifHandle;
using giflib_memory::MemoryInput;
using giflib_memory::read_memory;

struct FreeBytes {
  void operator()(std::uint8_t* p) const noexcept { std::free(p); }
};

std::string giflib_error(int code) {
  if (code == 0) return "giflib: failed without an error code";
  const char* text = GifErrorString(code);
  return "giflib: " + std::string(text != nullptr ? text : "unknown error") + " (" +
         std::to_string(code) + ")";
}

Outcome run_giflib(const Sample& s) {
  Outcome out;
  MemoryInput in{s.bytes.data(), s.bytes.size(), 0};
  int error = 0;
  GifHandle gif(DGifOpen(&in, read_memory, &error));
  if (!gif) {
    out.error = giflib_error(error);
    return out;
  }
  if (DGifSlurp(gif.get()) != GIF_OK) {
    out.error = giflib_error(gif->Error);
    return out;
  }
  std::vector<std::unique_ptr<std::uint8_t, FreeBytes>> kept;
  for (int i = 0; i < gif->ImageCount; ++i) {
    const SavedImage& image = gif->SavedImages[i];
    const ColorMapObject* map =
        image.ImageDesc.ColorMap != nullptr ? image.ImageDesc.ColorMap : gif->SColorMap;
    GraphicsControlBlock gcb;
    // Without an extension this leaves the defaults: no transparent color.
    DGifSavedExtensionToGCB(gif.get(), i, &gcb);

    // An index outside the table expands to transparent black, as quickgif's does.
    std::uint8_t lookup[256][4] = {};
    int colors = map != nullptr ? std::min(map->ColorCount, 256) : 0;
    for (int c = 0; c < colors; ++c) {
      const GifColorType& color = map->Colors[c];
      lookup[c][0] = color.Red;
      lookup[c][1] = color.Green;
      lookup[c][2] = color.Blue;
      lookup[c][3] = 255;
    }
    if (gcb.TransparentColor >= 0 && gcb.TransparentColor < colors) {
      lookup[gcb.TransparentColor][3] = 0;
    }

    std::size_t n = static_cast<std::size_t>(image.ImageDesc.Width) *
                    static_cast<std::size_t>(image.ImageDesc.Height);
    if (n == 0) continue;
    std::unique_ptr<std::uint8_t, FreeBytes> rgba(static_cast<std::uint8_t*>(std::malloc(4 * n)));
    if (!rgba) {
      out.error = "out of memory for RGBA";
      return out;
    }
    const GifByteType* raster = image.RasterBits;
    std::uint8_t* dst = rgba.get();
    for (std::size_t k = 0; k < n; ++k) std::memcpy(dst + 4 * k, lookup[raster[k]], 4);
    benchmark::DoNotOptimize(dst);
    out.pixels += n;
    if (keep_frames) kept.push_back(std::move(rgba));
  }
  out.count = static_cast<std::size_t>(gif->ImageCount);
  out.ok = true;
  return out;
}

// ---- benchmarks ----

// The pixel counts go into Google Benchmark's own output as well, so that
// --benchmark_out=FILE --benchmark_out_format=json carries everything a
// script needs (bench/run.js reads it): items_per_second is pixels per CPU
// second, and the counters say which count that is.
void count_pixels(benchmark::State& state, const Sample* s) {
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(s->pixels));
  state.counters["pixels"] = static_cast<double>(s->pixels);
}

void bench_quickgif(benchmark::State& state, const Sample* s) {
  for (auto _ : state) {
    Outcome o = run_quickgif(*s);
    if (!o.ok) {
      state.SkipWithError(o.error.c_str());
      break;
    }
    benchmark::DoNotOptimize(o.pixels);
  }
  count_pixels(state, s);
}

void bench_giflib(benchmark::State& state, const Sample* s) {
  for (auto _ : state) {
    Outcome o = run_giflib(*s);
    if (!o.ok) {
      state.SkipWithError(o.error.c_str());
      break;
    }
    benchmark::DoNotOptimize(o.pixels);
  }
  count_pixels(state, s);
}

double median(std::vector<double> v) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  std::size_t m = v.size() / 2;
  return v.size() % 2 == 1 ? v[m] : (v[m - 1] + v[m]) / 2.0;
}

// Collects the CPU seconds per iteration of every repetition and prints one
// short progress line per benchmark to stderr; the table comes at the end.
class Collector : public benchmark::BenchmarkReporter {
 public:
  bool ReportContext(const Context& context) override {
    PrintBasicContext(&GetErrorStream(), context);
    return true;
  }
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const std::string& name = run.run_name.function_name;
      if (run.error_occurred) {
        errors_[name] = run.error_message;
        continue;
      }
      if (run.run_type != Run::RT_Iteration) continue;
      double seconds = run.GetAdjustedCPUTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
      auto& reps = seconds_[name];
      reps.push_back(seconds);
      if (static_cast<std::int64_t>(reps.size()) >= std::max<std::int64_t>(run.repetitions, 1)) {
        std::fprintf(stderr, "  %-70s %12.1f us (median of %zu)\n", name.c_str(),
                     median(reps) * 1e6, reps.size());
      }
    }
  }
  std::optional<double> median_seconds(const std::string& name) const {
    auto it = seconds_.find(name);
    if (it == seconds_.end() || it->second.empty()) return std::nullopt;
    return median(it->second);
  }
  const std::map<std::string, std::string>& errors() const { return errors_; }

 private:
  std::map<std::string, std::vector<double>> seconds_;
  std::map<std::string, std::string> errors_;
};

std::optional<std::vector<std::uint8_t>> read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  if (!f) return std::nullopt;
  return quickgif_test::read_bytes(p);
}

fs::path corpus_folder(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--", 2) != 0) return argv[i];
  }
  return quickgif_test::corpus_folder();
}

std::string quickgif_name(const Sample& s) { return s.name + "/quickgif"; }
std::string giflib_name(const Sample& s) { return s.name + "/giflib"; }

}  // namespace

int main(int argc, char** argv) {
  // Defaults first, so that the same flags given by the caller win.
  std::vector<char*> args{argv[0]};
  std::string reps = "--benchmark_repetitions=9";
  std::string min_time = "--benchmark_min_time=0.05";
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  args.push_back(reps.data());
  args.push_back(min_time.data());
  args.push_back(interleave.data());
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--keep-frames") == 0) {
      keep_frames = true;
    } else {
      args.push_back(argv[i]);
    }
  }
  int bargc = static_cast<int>(args.size());
  benchmark::Initialize(&bargc, args.data());

  fs::path root = corpus_folder(bargc, args.data());
  std::error_code ec;
  if (!fs::is_directory(root, ec)) {
    std::fprintf(stderr, "corpus folder not found: %s\n", root.string().c_str());
    return 1;
  }
  const std::vector<fs::path> paths = quickgif_test::corpus_files(root);
  std::printf("corpus: %s (%zu .gif files)\n", root.string().c_str(), paths.size());

  // Decode each file once with both before timing; a file that either side
  // rejects says nothing about speed.
  std::vector<std::unique_ptr<Sample>> samples;
  std::vector<std::pair<std::string, std::string>> rejected;
  for (const auto& p : paths) {
    auto s = std::make_unique<Sample>();
    s->name = fs::relative(p, root).generic_string();
    auto bytes = read_file(p);
    if (!bytes) {
      rejected.emplace_back(s->name, "unreadable");
      continue;
    }
    s->bytes = std::move(*bytes);
    Outcome q = run_quickgif(*s);
    Outcome g = run_giflib(*s);
    if (!q.ok || !g.ok) {
      std::string why;
      if (!q.ok) why += "quickgif rejects: " + q.error;
      if (!g.ok) why += std::string(why.empty() ? "" : "; ") + "giflib rejects: " + g.error;
      rejected.emplace_back(s->name, why);
      continue;
    }
    s->pixels = g.pixels;
    s->images = g.count;
    s->frames = q.count;
    samples.push_back(std::move(s));
  }

  for (const auto& s : samples) {
    benchmark::RegisterBenchmark(quickgif_name(*s).c_str(), bench_quickgif, s.get());
    benchmark::RegisterBenchmark(giflib_name(*s).c_str(), bench_giflib, s.get());
  }

  Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);

  struct Row {
    const Sample* s;
    double q_mps, g_mps, ratio;
  };
  std::vector<Row> rows;
  for (const auto& s : samples) {
    auto qt = collector.median_seconds(quickgif_name(*s));
    auto gt = collector.median_seconds(giflib_name(*s));
    if (!qt || !gt || *qt <= 0 || *gt <= 0) continue;  // filtered out or failed
    double mp = static_cast<double>(s->pixels) / 1e6;
    rows.push_back({s.get(), mp / *qt, mp / *gt, *gt / *qt});
  }

  std::size_t width = 4;
  for (const auto& r : rows) width = std::max(width, r.s->name.size());
  std::printf("\n%-*s %7s %7s %12s %12s %12s %8s\n", static_cast<int>(width), "file", "images",
              "frames", "pixels", "quickgif", "giflib", "ratio");
  std::printf("%-*s %7s %7s %12s %12s %12s %8s\n", static_cast<int>(width), "", "", "", "",
              "MP/s", "MP/s", "q/g");
  for (const auto& r : rows) {
    std::printf("%-*s %7zu %7zu %12llu %12.1f %12.1f %7.2f\n", static_cast<int>(width),
                r.s->name.c_str(), r.s->images, r.s->frames,
                static_cast<unsigned long long>(r.s->pixels), r.q_mps, r.g_mps, r.ratio);
  }

  if (!rejected.empty() || !collector.errors().empty()) {
    std::printf("\nleft out of the ratio (%zu):\n", rejected.size() + collector.errors().size());
    for (const auto& [name, why] : rejected) std::printf("  %s: %s\n", name.c_str(), why.c_str());
    for (const auto& [name, why] : collector.errors())
      std::printf("  %s: failed while timed: %s\n", name.c_str(), why.c_str());
  }

  auto summary = [](const char* label, const std::vector<Row>& set) {
    std::vector<double> ratio, q, g;
    for (const auto& r : set) {
      ratio.push_back(r.ratio);
      q.push_back(r.q_mps);
      g.push_back(r.g_mps);
    }
    std::printf("%-34s %4zu files   median ratio %5.2f   median MP/s quickgif %8.1f  giflib %8.1f\n",
                label, set.size(), median(ratio), median(q), median(g));
  };
  std::vector<Row> large;
  for (const auto& r : rows)
    if (r.s->pixels >= kLargeFilePixels) large.push_back(r);
  std::printf("\nsummary (CPU time, median of repetitions; ratio above 1: quickgif faster)\n");
  summary("files of >= 100,000 pixels:", large);
  summary("all files:", rows);

  benchmark::Shutdown();
  return 0;
}
