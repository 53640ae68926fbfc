// The caller's memory that work on the thread pool writes (decodeFrameInto,
// decodeFramesInto, composeEach's `into` through quickgif/promises).
//
// A SharedArrayBuffer cannot be detached, and its memory lives as long as
// any SharedArrayBuffer object over it does: a view of one that the call
// references may be written in place by the pool thread. Any other
// ArrayBuffer can be detached while the call is in flight (`transfer()`,
// `structuredClone(x, { transfer })`, `postMessage` with a transfer list),
// and detaching can free its memory under the writing thread; a reference
// keeps the object, not the memory. Such a target is written on the pool
// thread into staging memory of the call's, and copied into the target on
// the main thread when the work is done, after the target is read again.
#pragma once

#include <node_api.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "pixels.h"
#include "quickgif/gif.h"
#include "status_error.h"

namespace quickgif::binding {

// A Float64Array of frames.size() + 1 offsets: where each frame's RGBA
// begins when the frames are written back to back from `offset`, and where
// the last ends (quickgif::back_to_back).
Expected<napi_value> frame_offsets(napi_env env, std::span<const Frame> frames, std::size_t offset);

// gif.decodeFramesInto(target, offset): every frame's RGBA written back to
// back into `target` from `offset`, shared memory too, everything checked
// before the first byte is written; refused over bytes that a call in
// flight writes. Gives the frames' offsets.
Expected<napi_value> frames_into(napi_env env, const Gif& gif, napi_value target, napi_value offset);

// Staging memory of this thread's calls, reused from call to call: a
// block of at least `size` bytes kept from an earlier call, or null when
// none is (the pool thread then allocates one). Blocks come back through
// give_staging; what is kept is bounded.
struct Staging {
  std::uint8_t* data = nullptr;
  std::size_t capacity = 0;
};
Staging take_staging(std::size_t size) noexcept;
// On a pool thread: makes `staging` hold at least `size` bytes.
bool fill_staging(Staging& staging, std::size_t size) noexcept;
void give_staging(Staging staging) noexcept;

// The caller's block that a job writes (decodeFrameInto, decodeFramesInto,
// composeEach's `into`), referenced for the duration of the call, the bytes
// of it that the call claims, and where the pool thread writes: the target
// itself when it is shared memory (`direct`), else the staging block, copied
// into the target once the work is done.
struct HeldTarget {
  HeldTarget() = default;
  HeldTarget(const HeldTarget&) = delete;
  HeldTarget& operator=(const HeldTarget&) = delete;
  ~HeldTarget();
  // Claims the target's bytes and references the target, last before the job
  // starts: nothing after this can fail but the start itself.
  Failure hold(napi_env env, napi_value target, const TargetBytes& bytes, std::string_view name);
  // The claimed bytes go; the target stays referenced.
  void let_go() noexcept;
  // Copies the staged bytes into the target as it is now: detached or shrunk
  // meanwhile, the call fails and writes nothing. Nothing to do for a target
  // written in place, or none.
  Failure land(std::string_view name, const std::uint8_t* staged) const;
  // On the pool: where the work writes, the target itself or the staging
  // block, made to hold the bytes; null when there are none, or no memory.
  std::uint8_t* out() noexcept;

  napi_env env = nullptr;
  napi_ref target = nullptr;
  TargetBytes into;
  bool direct = false;
  const std::uint8_t* claimed = nullptr;  // the start of the claimed bytes, until they are let go
  Staging staging;
};

}  // namespace quickgif::binding
