#include "host_limits.h"

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "layout.h"

namespace quickgif::binding {

namespace {

// Below this nothing is worth a system call: such sizes fail, if at all, in
// ways the callers already report.
constexpr std::size_t kCheckFrom = std::size_t(64) << 20;

std::size_t page_size() noexcept {
  const long size = ::sysconf(_SC_PAGESIZE);
  return size > 0 ? static_cast<std::size_t>(size) : 4096;
}

std::size_t physical_memory() noexcept {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  return pages > 0 ? static_cast<std::size_t>(pages) * page_size() : SIZE_MAX;
}

// The address space in use, from /proc/self/statm (its first field, in pages).
std::size_t address_space_used() noexcept {
  std::FILE* statm = std::fopen("/proc/self/statm", "re");
  if (statm == nullptr) return 0;
  unsigned long long pages = 0;
  const int read = std::fscanf(statm, "%llu", &pages);
  std::fclose(statm);
  return read == 1 ? static_cast<std::size_t>(pages) * page_size() : 0;
}

}  // namespace

namespace {

std::atomic<std::size_t> largest_buffer{kMaxInputLength};

}  // namespace

std::size_t max_buffer_length() noexcept { return largest_buffer.load(std::memory_order_relaxed); }

void set_max_buffer_length(double reported) noexcept {
  // Whole and positive, as Node reports it; the same for every environment of
  // the process.
  if (!(reported >= 1) || reported != std::floor(reported)) return;
  const double largest = static_cast<double>(SIZE_MAX);
  largest_buffer.store(reported >= largest ? SIZE_MAX : static_cast<std::size_t>(reported), std::memory_order_relaxed);
}

bool memory_can_hold(std::size_t bytes) noexcept {
  if (bytes < kCheckFrom) return true;
  if (bytes > physical_memory()) return false;
  struct rlimit limit;
  if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    const std::size_t used = address_space_used();
    const auto cap = static_cast<std::size_t>(limit.rlim_cur);
    if (used >= cap || bytes > cap - used) return false;
  }
  // Asked of the allocator itself, whose refusal is an answer: the engine
  // ends the process when a Buffer's memory cannot be had (Node 22 and
  // later make Buffers past 4 GiB, and an allocator with a cap of its own
  // refuses what the address space would take). Untouched, the block costs
  // a mapping and its release.
  void* trial = std::malloc(bytes);
  if (trial == nullptr) return false;
  std::free(trial);
  return true;
}

// module.cc keeps the function per environment.
napi_value heap_statistics_function(napi_env env) noexcept;

namespace {

// Below this many objects the heap is not asked: a call of JavaScript costs
// more than such a count can risk.
constexpr std::size_t kAskHeapFrom = 65536;

double number_field(napi_env env, napi_value object, const char* name) noexcept {
  napi_value value = nullptr;
  double number = 0;
  if (napi_get_named_property(env, object, name, &value) != napi_ok ||
      napi_get_value_double(env, value, &number) != napi_ok) {
    return -1;
  }
  return number;
}

}  // namespace

Failure heap_can_hold(napi_env env, std::size_t count, std::size_t bytes_each, std::string_view what) {
  if (count < kAskHeapFrom) return std::nullopt;
  napi_value fn = heap_statistics_function(env);
  napi_value global = nullptr;
  napi_value stats = nullptr;
  if (fn == nullptr || napi_get_global(env, &global) != napi_ok) return std::nullopt;
  if (const napi_status status = napi_call_function(env, global, fn, 0, nullptr, &stats); status != napi_ok) {
    return StatusError(status, texts::kNoHeapStatistics);
  }
  const double limit = number_field(env, stats, "heap_size_limit");
  const double used = number_field(env, stats, "used_heap_size");
  if (limit <= 0 || used < 0) return std::nullopt;
  // The limit counts the young generation, which the objects outgrow
  // (layout.h): it is held back, and an eighth of the rest for the collector.
  constexpr double kYoung = double(layout::youngGenerationBytes);
  const double old_generation = limit > kYoung ? limit - kYoung : 0;
  const double left = old_generation * 7 / 8 - used;
  const double needed = static_cast<double>(count) * static_cast<double>(bytes_each);
  if (needed <= left) return std::nullopt;
  constexpr double kMiB = 1 << 20;
  return StatusError(napi_generic_failure,
                     texts::kHeapRefusalPrefix.with(std::to_string(count) + " " + std::string(what) + ": they need about " +
                                                    std::to_string(static_cast<long long>(needed / kMiB)) +
                                                    " MiB of the JavaScript heap, which has " +
                                                    std::to_string(static_cast<long long>(left > 0 ? left / kMiB : 0)) +
                                                    " MiB left"));
}

}  // namespace quickgif::binding
