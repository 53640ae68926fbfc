#include "host_limits.h"

#include <atomic>
#include <cmath>
#include <string>


namespace quickgif::binding {

namespace {

std::atomic<std::size_t> largest_buffer{kMaxInputLength};

// Below this many objects the heap is not asked: a call of JavaScript costs
// more than such a count can risk.
constexpr std::size_t kAskHeapFrom = 65536;

std::string mib(double bytes) { return std::to_string(static_cast<long long>(bytes > 0 ? bytes / (1 << 20) : 0)); }

}  // namespace

std::size_t max_buffer_length() noexcept { return largest_buffer.load(std::memory_order_relaxed); }

void set_max_buffer_length(double reported) noexcept {
  // Whole and positive, as Node reports it; the same for every environment of
  // the process.
  if (!(reported >= 1) || reported != std::floor(reported)) return;
  const double largest = static_cast<double>(SIZE_MAX);
  largest_buffer.store(reported >= largest ? SIZE_MAX : static_cast<std::size_t>(reported), std::memory_order_relaxed);
}

// module.cc keeps the function per environment.
napi_value heap_room_function(napi_env env) noexcept;

Failure heap_can_hold(napi_env env, std::size_t count, std::size_t bytes_each, std::string_view what) {
  if (count < kAskHeapFrom) return std::nullopt;
  napi_value fn = heap_room_function(env);
  napi_value global = nullptr;
  napi_value room = nullptr;
  double left = 0;
  if (fn == nullptr || napi_get_global(env, &global) != napi_ok) return std::nullopt;
  // The rule is lib/heap.js's, which readInfo's frames are refused by too.
  QUICKGIF_NAPI(napi_call_function(env, global, fn, 0, nullptr, &room), texts::kNoHeapStatistics);
  if (napi_get_value_double(env, room, &left) != napi_ok || std::isnan(left)) return std::nullopt;
  const double needed = static_cast<double>(count) * static_cast<double>(bytes_each);
  if (needed <= left) return std::nullopt;
  return StatusError(napi_generic_failure,
                     texts::kHeapRefusalPrefix.with(std::to_string(count) + " " + std::string(what) + ": they need about " +
                                                    mib(needed) + " MiB of the JavaScript heap, which has " + mib(left) +
                                                    " MiB left"));
}

}  // namespace quickgif::binding
