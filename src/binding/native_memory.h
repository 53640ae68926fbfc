// What the engine is told of the native memory that the records hold.
#pragma once

#include <node_api.h>

#include <cstdint>

#include "quickgif/bytes.h"

namespace quickgif::binding {

// Tells the engine how much native memory the records of this thread hold
// now (index streams), so that it collects sooner when decoded files pile
// up. Called where that grows: an instance made, a field replaced. What
// finalizers free is reported there too: they run inside a collection.
inline void report_native_memory(napi_env env) noexcept {
  // Per thread: an environment and its finalizers run on one.
  static thread_local std::int64_t reported = 0;
  const std::int64_t change = Bytes::live_bytes() - reported;
  // Small changes wait until they add up: the engine plans collections in
  // megabytes.
  constexpr std::int64_t kWorthReporting = 64 * 1024;
  if (change < kWorthReporting && change > -kWorthReporting) return;
  // Counted before the call: the engine may collect inside it.
  reported += change;
  std::int64_t ignored = 0;
  napi_adjust_external_memory(env, change, &ignored);
}

}  // namespace quickgif::binding
