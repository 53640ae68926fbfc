// One file's images on several threads (quickgif/plan.h) against the
// one-thread decode, wall time, with giflib's one-thread decode as the peer.
//
//   cmake -S . -B build-bench -DQUICKGIF_BENCH=ON -DQUICKGIF_TESTS=OFF && cmake --build build-bench -j4 --target quickgif_plan_bench
//   build-bench/bench/quickgif_plan_bench [--reps N] [--threads 1,2,4,8,15] [--pieces P,...] [--decode-only] [file.gif ...]
//
// Files: sample_big.gif and gifplayer-muybridge.gif of the corpus by
// default. Every side does what decodeBuffer + decodeFrames do, on bytes
// already in memory: parse, decompress every image, expand every frame to
// RGBA, keep all the RGBA until the file is done, then free everything.
//   one-thread   decode_internal, the RGBA of every frame allocated, then
//                each frame expanded (Frame::expand_into), as the binding does
//   giflib       DGifSlurp, then each image through a 256-entry lookup
//   plan/N       DecodePlan::make, the RGBA of every frame allocated (as the
//                binding makes its Buffers before the work), the pieces run by
//                N threads of a pool that already exists, taking them in file
//                order from a shared counter, then assemble; plan/0 runs
//                the pieces on the calling thread (the plan's own cost)
// --decode-only leaves the RGBA out on every side but giflib's: what
// decodeBuffer alone does.
// The sides take turns within each repetition, so that a shared machine's
// load falls on all alike. Each line gives the median and the range of the
// repetitions' wall times and the median's ratio to one-thread's median.
// --pieces sweeps DecodePlan's piece size (pixels; 0: an image a piece) at
// the largest thread count. The last lines give the process's peak RSS and
// the bytes that one decode of the largest file holds at its end (index
// streams and RGBA: the core's own count).
#include <gif_lib.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "corpus.h"
#include "giflib_memory.h"
#include "quickgif/gif.h"
#include "quickgif/plan.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Threads that wait for a job, run it, and wait again: the cost of starting
// a thread is not the plan's.
class Pool {
 public:
  explicit Pool(unsigned size) {
    for (unsigned i = 0; i < size; ++i) threads_.emplace_back([this, i] { serve(i); });
  }
  ~Pool() {
    {
      std::lock_guard lock(m_);
      closing_ = true;
      ++generation_;
    }
    wake_.notify_all();
    for (auto& t : threads_) t.join();
  }
  // Runs `job` on `n` of the threads and waits for all of them.
  void run(unsigned n, const std::function<void()>& job) {
    std::unique_lock lock(m_);
    job_ = &job;
    wanted_ = n;
    finished_ = 0;
    ++generation_;
    wake_.notify_all();
    done_.wait(lock, [&] { return finished_ == wanted_; });
  }

 private:
  void serve(unsigned index) {
    unsigned seen = 0;
    for (;;) {
      std::unique_lock lock(m_);
      wake_.wait(lock, [&] { return generation_ != seen; });
      seen = generation_;
      if (closing_) return;
      if (index >= wanted_) continue;
      const auto* job = job_;
      lock.unlock();
      (*job)();
      lock.lock();
      if (++finished_ == wanted_) done_.notify_one();
    }
  }

  std::vector<std::thread> threads_;
  std::mutex m_;
  std::condition_variable wake_, done_;
  const std::function<void()>* job_ = nullptr;
  unsigned generation_ = 0, wanted_ = 0, finished_ = 0;
  bool closing_ = false;
};

struct File {
  std::string name;
  std::vector<std::uint8_t> bytes;
};

// What one decode holds at its end, so that nothing is optimized away and
// the figures can be checked against each other.
struct Held {
  std::size_t frames = 0;
  std::size_t bytes = 0;
  std::shared_ptr<void> results;  // freed after the clock has stopped, as a caller's GC would later
};

// --decode-only: what decodeBuffer alone does, no RGBA made or written.
bool decode_only = false;

std::size_t bytes_without_rgba(const quickgif::Gif& gif) {
  std::size_t bytes = 0;
  for (const auto& frame : gif.frames) bytes += frame.indexStream.size();
  return bytes;
}

// As the binding's decodeBuffer + decodeFrames: the Gif, then the memory of
// every frame, then each frame expanded into its own.
Held one_thread(const File& f) {
  auto gif = quickgif::decode_internal(f.bytes.data(), f.bytes.size());
  if (!gif) {
    std::fprintf(stderr, "%s: %s\n", f.name.c_str(), gif.error().c_str());
    std::exit(1);
  }
  std::vector<quickgif::Rgba> rgba(gif->frames.size());
  for (std::size_t k = 0; k < rgba.size(); ++k) {
    auto bytes = quickgif::Bytes::uninitialized(decode_only ? 0 : gif->frames[k].rgba_size());
    if (!bytes) std::exit(1);
    rgba[k] = std::move(*bytes);
  }
  Held held;
  for (std::size_t k = 0; k < rgba.size(); ++k) {
    const quickgif::Frame& frame = gif->frames[k];
    if (frame.expansion_error()) std::exit(1);
    if (!rgba[k].empty()) frame.expand_into(rgba[k].data(), true);
    held.bytes += frame.indexStream.size() + rgba[k].size();
  }
  if (decode_only) held.bytes = bytes_without_rgba(*gif);
  held.frames = gif->frames.size();
  held.results = std::make_shared<std::pair<quickgif::Gif, std::vector<quickgif::Rgba>>>(std::move(*gif), std::move(rgba));
  return held;
}

// Where the time of the plan's runs goes, milliseconds per phase: the scan,
// making the RGBA memory, the runs, the assembly.
struct Phases {
  std::vector<double> ms[4];
};
Phases* phases = nullptr;  // set: planned() records into it

double since(Clock::time_point& mark) {
  const auto now = Clock::now();
  const double ms = std::chrono::duration<double, std::milli>(now - mark).count();
  mark = now;
  return ms;
}

Held planned(const File& f, Pool& pool, unsigned threads, std::uint64_t piece_pixels) {
  auto mark = Clock::now();
  double took[4];
  auto made = quickgif::DecodePlan::make(f.bytes, {}, piece_pixels);
  took[0] = since(mark);
  if (!made) std::exit(1);
  quickgif::DecodePlan& plan = **made;
  std::vector<quickgif::Bytes> rgba(plan.frames());
  std::vector<std::uint8_t*> targets(plan.frames());
  for (std::size_t k = 0; k < plan.frames(); ++k) {
    auto bytes = quickgif::Bytes::uninitialized(decode_only ? 0 : plan.rgba_size(k));
    if (!bytes) std::exit(1);
    rgba[k] = std::move(*bytes);
    targets[k] = rgba[k].data();  // null when decoding only
  }
  took[1] = since(mark);
  std::atomic<std::size_t> next{0};
  const std::size_t pieces = plan.pieces();
  const std::function<void()> job = [&] {
    for (std::size_t p; (p = next.fetch_add(1, std::memory_order_relaxed)) < pieces;) plan.run(p, targets);
  };
  if (threads == 0) {
    job();
  } else if (plan.worth_spreading()) {
    pool.run(std::min<std::size_t>(threads, pieces), job);
  }
  took[2] = since(mark);
  std::size_t planned_frames = 0;
  auto gif = plan.assemble(targets, &planned_frames);
  took[3] = since(mark);
  if (phases != nullptr) {
    for (int k = 0; k < 4; ++k) phases->ms[k].push_back(took[k]);
  }
  if (!gif || planned_frames != gif->frames.size()) std::exit(1);
  Held held;
  for (std::size_t k = 0; k < gif->frames.size(); ++k) held.bytes += gif->frames[k].indexStream.size() + rgba[k].size();
  if (decode_only) held.bytes = bytes_without_rgba(*gif);
  held.frames = gif->frames.size();
  held.results = std::make_shared<std::pair<quickgif::Gif, std::vector<quickgif::Bytes>>>(std::move(*gif), std::move(rgba));
  return held;
}

Held with_giflib(const File& f) {
  giflib_memory::MemoryInput in{f.bytes.data(), f.bytes.size(), 0};
  int error = 0;
  giflib_memory::GifHandle gif(DGifOpen(&in, giflib_memory::read_memory, &error));
  if (!gif || DGifSlurp(gif.get()) != GIF_OK) std::exit(1);
  std::vector<std::vector<std::uint8_t>> kept;
  Held held;
  for (int i = 0; i < gif->ImageCount; ++i) {
    const SavedImage& image = gif->SavedImages[i];
    const ColorMapObject* map = image.ImageDesc.ColorMap != nullptr ? image.ImageDesc.ColorMap : gif->SColorMap;
    GraphicsControlBlock gcb;
    DGifSavedExtensionToGCB(gif.get(), i, &gcb);
    std::uint8_t lookup[256][4] = {};
    const int colors = map != nullptr ? std::min(map->ColorCount, 256) : 0;
    for (int c = 0; c < colors; ++c) {
      lookup[c][0] = map->Colors[c].Red;
      lookup[c][1] = map->Colors[c].Green;
      lookup[c][2] = map->Colors[c].Blue;
      lookup[c][3] = 255;
    }
    if (gcb.TransparentColor >= 0 && gcb.TransparentColor < colors) lookup[gcb.TransparentColor][3] = 0;
    const std::size_t n = std::size_t(image.ImageDesc.Width) * std::size_t(image.ImageDesc.Height);
    std::vector<std::uint8_t>& rgba = kept.emplace_back(4 * n);
    for (std::size_t k = 0; k < n; ++k) std::memcpy(rgba.data() + 4 * k, lookup[image.RasterBits[k]], 4);
    held.bytes += n + rgba.size();
  }
  held.frames = static_cast<std::size_t>(gif->ImageCount);
  held.results = std::make_shared<std::pair<giflib_memory::GifHandle, std::vector<std::vector<std::uint8_t>>>>(
      std::move(gif), std::move(kept));
  return held;
}

struct Side {
  std::string label;
  std::function<Held()> run;
  std::vector<double> ms;
  std::vector<double> faults;  // minor page faults of the process during a run
};

long minor_faults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t m = v.size() / 2;
  return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

std::vector<unsigned long long> numbers(const std::string& list) {
  std::vector<unsigned long long> out;
  for (std::size_t pos = 0; pos <= list.size();) {
    std::size_t comma = list.find(',', pos);
    if (comma == std::string::npos) comma = list.size();
    if (comma > pos) out.push_back(std::strtoull(list.substr(pos, comma - pos).c_str(), nullptr, 10));
    pos = comma + 1;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  int reps = 15;
  std::vector<unsigned long long> thread_counts = {1, 2, 4, 8, 15};
  std::vector<unsigned long long> piece_sizes;
  std::vector<fs::path> paths;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--reps") == 0 && i + 1 < argc) {
      reps = std::max(1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc) {
      thread_counts = numbers(argv[++i]);
    } else if (std::strcmp(argv[i], "--decode-only") == 0) {
      decode_only = true;
    } else if (std::strcmp(argv[i], "--pieces") == 0 && i + 1 < argc) {
      piece_sizes = numbers(argv[++i]);
    } else {
      paths.emplace_back(argv[i]);
    }
  }
  if (paths.empty()) {
    const fs::path corpus = quickgif_test::corpus_folder();
    paths = {corpus / "image-gif/tests/samples/sample_big.gif", corpus / "image-gif/tests/samples/gifplayer-muybridge.gif"};
  }
  const unsigned most = static_cast<unsigned>(*std::max_element(thread_counts.begin(), thread_counts.end()));
  Pool pool(most);
  std::printf("%u hardware threads; %d repetitions; wall time in ms\n", std::thread::hardware_concurrency(), reps);

  Held largest;
  for (const fs::path& path : paths) {
    File f{path.filename().string(), quickgif_test::read_bytes(path)};
    if (f.bytes.empty()) {
      std::fprintf(stderr, "cannot read %s\n", path.string().c_str());
      return 1;
    }
    auto plan = quickgif::DecodePlan::make(f.bytes);
    if (!plan) {
      std::fprintf(stderr, "%s: %s\n", f.name.c_str(), plan.error().c_str());
      return 1;
    }
    std::uint64_t pixels = 0;
    for (std::size_t p = 0; p < (*plan)->pieces(); ++p) pixels += (*plan)->piece_pixels(p);
    std::printf("\n%s: %zu bytes, %zu frames, %.1f Mpx, %zu pieces of >= %llu px\n", f.name.c_str(), f.bytes.size(),
                (*plan)->frames(), pixels / 1e6, (*plan)->pieces(),
                static_cast<unsigned long long>(quickgif::DecodePlan::kPiecePixels));

    std::vector<Side> sides;
    sides.push_back({"one-thread", [&] { return one_thread(f); }, {}, {}});
    sides.push_back({"giflib", [&] { return with_giflib(f); }, {}, {}});
    for (const auto n : thread_counts) {
      sides.push_back({"plan/" + std::to_string(n),
                       [&, n] { return planned(f, pool, static_cast<unsigned>(n), quickgif::DecodePlan::kPiecePixels); },
                       {}, {}});
    }
    for (const auto size : piece_sizes) {
      sides.push_back({"plan/" + std::to_string(most) + " pieces " + std::to_string(size),
                       [&, size] { return planned(f, pool, most, size); }, {}, {}});
    }
    const Held expected = one_thread(f);
    if (expected.bytes > largest.bytes) largest = expected;
    for (Side& side : sides) {
      const Held held = side.run();  // once untimed: the allocator and caches warm
      if (side.label != "giflib" && (held.bytes != expected.bytes || held.frames != expected.frames)) {
        std::fprintf(stderr, "%s: %s holds %zu bytes in %zu frames, not %zu in %zu\n", f.name.c_str(),
                     side.label.c_str(), held.bytes, held.frames, expected.bytes, expected.frames);
        return 1;
      }
    }
    for (int r = 0; r < reps; ++r) {
      for (Side& side : sides) {
        const long faults = minor_faults();
        const auto start = Clock::now();
        Held held = side.run();
        side.ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        side.faults.push_back(static_cast<double>(minor_faults() - faults));
        held.results.reset();
      }
    }
    // The phases of the plan with the most threads, apart.
    Phases split;
    phases = &split;
    for (int r = 0; r < reps; ++r) planned(f, pool, most, quickgif::DecodePlan::kPiecePixels);
    phases = nullptr;
    const double base = median(sides[0].ms);
    std::printf("  %-28s %9s %19s %9s %9s\n", "", "median", "range", "ratio", "faults");
    for (const Side& side : sides) {
      const auto [lo, hi] = std::minmax_element(side.ms.begin(), side.ms.end());
      std::printf("  %-28s %9.3f  %8.3f .. %8.3f %9.3f %9.0f\n", side.label.c_str(), median(side.ms), *lo, *hi,
                  median(side.ms) / base, median(side.faults));
    }
    std::printf("  plan/%u phases: scan %.2f, RGBA memory %.2f, runs %.2f, assembly %.2f (medians)\n", most,
                median(split.ms[0]), median(split.ms[1]), median(split.ms[2]), median(split.ms[3]));
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("\npeak RSS %.1f MiB; one decode of the largest file holds %.1f MiB (index streams and RGBA)\n",
              usage.ru_maxrss / 1024.0, largest.bytes / 1048576.0);
  return 0;
}
