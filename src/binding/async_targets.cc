#include "async_targets.h"

#include <cmath>
#include <cstring>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "host_limits.h"
#include "quickgif/texts.h"
#include "pixels.h"
#include "shell.h"

namespace quickgif::binding {

namespace {

// A view's or an ArrayBuffer's memory as the engine records it now, and
// whether a SharedArrayBuffer holds it. Reads no property: nothing of the
// caller's runs.
struct Memory {
  bool view = false;  // a TypedArray, DataView or ArrayBuffer
  bool uint8 = false;  // a Buffer or Uint8Array
  bool shared = false;
  bool detached = false;
  std::uint8_t* data = nullptr;
  std::size_t length = 0;
};

std::size_t element_bytes(napi_typedarray_type type) noexcept {
  switch (type) {
    case napi_int16_array: case napi_uint16_array: return 2;
    case napi_int32_array: case napi_uint32_array: case napi_float32_array: return 4;
    case napi_float64_array: case napi_bigint64_array: case napi_biguint64_array: return 8;
    default: return 1;
  }
}

Memory memory_of(napi_env env, napi_value value) {
  Memory memory;
  bool is = false;
  void* data = nullptr;
  napi_value buffer = nullptr;
  std::size_t length = 0, offset = 0;
  if (napi_is_typedarray(env, value, &is) == napi_ok && is) {
    napi_typedarray_type type = napi_uint8_array;
    if (napi_get_typedarray_info(env, value, &type, &length, &data, &buffer, &offset) != napi_ok) return memory;
    memory.uint8 = type == napi_uint8_array;
    length *= element_bytes(type);
  } else if (napi_is_dataview(env, value, &is) == napi_ok && is) {
    if (napi_get_dataview_info(env, value, &length, &data, &buffer, &offset) != napi_ok) return memory;
  } else if (napi_is_arraybuffer(env, value, &is) == napi_ok && is) {
    if (napi_get_arraybuffer_info(env, value, &data, &length) != napi_ok) return memory;
    buffer = value;
  } else {
    return memory;
  }
  memory.view = true;
  // Views are over an ArrayBuffer or a SharedArrayBuffer, and Node-API tells
  // only the first.
  bool plain = false;
  memory.shared = napi_is_arraybuffer(env, buffer, &plain) == napi_ok && !plain;
  bool detached = false;
  memory.detached = !memory.shared && (napi_is_detached_arraybuffer(env, buffer, &detached) != napi_ok || detached);
  // A view of a resizable ArrayBuffer shrunk below it has no bytes.
  memory.data = data == nullptr ? nullptr : static_cast<std::uint8_t*>(data);
  memory.length = memory.data == nullptr ? 0 : length;
  return memory;
}

// The bytes that calls in flight write, of every thread: a call claims its
// target's bytes when it starts and lets them go when it settles; a claim
// that overlaps another fails. Empty ranges claim nothing.
struct Claims {
  std::mutex lock;
  std::map<std::uintptr_t, std::uintptr_t> ranges;  // begin -> end, none overlapping
};

Claims& claims() {
  static Claims* all = new Claims;  // outlives every thread that may release
  return *all;
}

bool claim_bytes(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return true;
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  const auto end = begin + size;
  Claims& all = claims();
  std::lock_guard<std::mutex> held(all.lock);
  auto next = all.ranges.lower_bound(begin);
  if (next != all.ranges.end() && next->first < end) return false;
  if (next != all.ranges.begin() && std::prev(next)->second > begin) return false;
  all.ranges.emplace_hint(next, begin, end);
  return true;
}

void release_bytes(const std::uint8_t* data, std::size_t size) noexcept {
  if (size == 0) return;
  Claims& all = claims();
  std::lock_guard<std::mutex> held(all.lock);
  all.ranges.erase(reinterpret_cast<std::uintptr_t>(data));
}

}  // namespace

StatusError state_error(napi_env env, std::string message) {
  napi_value code = nullptr, text = nullptr, error = nullptr;
  if (napi_create_string_utf8(env, "ERR_INVALID_STATE", NAPI_AUTO_LENGTH, &code) == napi_ok &&
      napi_create_string_utf8(env, message.data(), message.size(), &text) == napi_ok &&
      napi_create_error(env, code, text, &error) == napi_ok) {
    return StatusError::made(error, ErrorKind::kArgument, std::move(message));
  }
  return StatusError(napi_generic_failure, std::move(message), ErrorKind::kArgument);
}

namespace {

// The target's memory and the offset into it, with decodeInto's checks and
// texts after `prefix`, except that shared memory is taken.
struct Place {
  Memory memory;
  std::size_t offset = 0;
  // The target's `size` bytes from the offset on, when it holds them.
  bool holds(std::uint64_t size) const noexcept { return offset <= memory.length && memory.length - offset >= size; }
  TargetBytes bytes(std::size_t size) const noexcept {
    return {size != 0 ? memory.data + offset : nullptr, size, offset, memory.shared};
  }
};

Expected<Place> place_of(napi_env env, napi_value target, napi_value offset_value, const std::string& prefix,
                         std::string_view offset_prefix) {
  Place place{memory_of(env, target)};
  if (!place.memory.shared) {
    QUICKGIF_LET(bytes, caller_bytes(env, target, Accepted::kAnyView, prefix + "target"));
    place.memory.data = bytes.data;
    place.memory.length = bytes.length;
  }
  QUICKGIF_LET(offset, target_offset(env, offset_value, offset_prefix));
  place.offset = offset;
  return place;
}

}  // namespace

Expected<TargetBytes> frame_target_of(napi_env env, const Frame& frame, napi_value target, napi_value offset_value,
                                      std::string_view name) {
  const std::string prefix = std::string(name) + ": ";
  QUICKGIF_LET(place, place_of(env, target, offset_value, prefix, prefix));
  if (auto error = frame.expansion_error()) return StatusError(std::move(*error));
  const std::size_t size = frame.rgba_size();
  if (!place.holds(size)) return target_too_small(env, prefix, place.memory.length, size, place.offset);
  return place.bytes(size);
}

Expected<TargetBytes> frames_target_of(napi_env env, const Gif& gif, napi_value target, napi_value offset_value,
                                       std::string_view name, std::string_view offset_name) {
  const std::string prefix = std::string(name) + ": ";
  QUICKGIF_LET(place, place_of(env, target, offset_value, prefix, prefix + std::string(offset_name)));
  const std::uint64_t size = gif.rgba_size();
  if (!place.holds(size)) return target_too_small(env, prefix, place.memory.length, size, place.offset, "the frames'");
  return place.bytes(static_cast<std::size_t>(size));
}

Expected<napi_value> frame_offsets(napi_env env, std::span<const Frame> frames, std::size_t offset) {
  napi_value buffer = nullptr, offsets = nullptr;
  void* data = nullptr;
  const std::size_t length = frames.size() + 1;
  if (length > SIZE_MAX / sizeof(double)) return StatusError(napi_generic_failure, texts::kOutOfMemory);
  QUICKGIF_NAPI(napi_create_arraybuffer(env, length * sizeof(double), &data, &buffer), texts::kNoBuffer);
  QUICKGIF_NAPI(napi_create_typedarray(env, napi_float64_array, length, buffer, 0, &offsets), texts::kNoBuffer);
  back_to_back(frames, static_cast<double>(offset), static_cast<double*>(data));
  return offsets;
}

Expected<napi_value> frames_into(napi_env env, const Gif& gif, napi_value target, napi_value offset) {
  constexpr std::string_view kName = "decodeFramesInto";
  if (!memory_of(env, target).view) {
    // A SharedArrayBuffer itself, read through a view of it (the shell's,
    // which runs nothing of the caller's).
    QUICKGIF_LET(view_of, shell_part(env, Shell::kSharedView, texts::kNoFunction));
    QUICKGIF_LET(view, call_function(env, view_of, {&target, 1}, texts::kNoFunction));
    if (memory_of(env, view).view) target = view;
  }
  QUICKGIF_LET(into, frames_target_of(env, gif, target, offset, kName, ""));
  if (auto error = expansion_error(gif.frames)) return StatusError(std::move(*error));
  QUICKGIF_LET(offsets, frame_offsets(env, gif.frames, into.offset));
  // Not over bytes that a call in flight writes on the pool.
  if (!claim_bytes(into.data, into.size)) return state_error(env, std::string(kName) + texts::kTargetOverlaps.text);
  expand_back_to_back(gif.frames, into.data);
  release_bytes(into.data, into.size);
  return offsets;
}

Expected<TargetBytes> screen_target_of(napi_env env, napi_value target, std::size_t size, std::uint32_t width,
                                       std::uint32_t height) {
  Memory memory = memory_of(env, target);
  if (!(memory.shared && memory.uint8)) {
    // composeEach's own checks and texts.
    auto bytes = caller_bytes(env, target, Accepted::kUint8Array, "compose: options.into");
    if (!bytes) return std::move(bytes.error());
    memory.data = bytes->data;
    memory.length = bytes->length;
  }
  if (memory.length != size) {
    return wrong_screen_size(env, width, height, size, memory.length);
  }
  return TargetBytes{size != 0 ? memory.data : nullptr, size, 0, memory.shared};
}

namespace {

// The target as it is now, once the work is done: where `size` bytes at
// `offset` begin, or an ERR_INVALID_STATE Error, `name` first, when it was
// detached or shrunk meanwhile. Runs no JavaScript.
Expected<std::uint8_t*> target_now(napi_env env, napi_value target, std::size_t offset, std::size_t size,
                                   std::string_view name) {
  const Memory memory = memory_of(env, target);
  if (!memory.view || memory.detached) {
    return state_error(env, std::string(name) + texts::kTargetDetached.text);
  }
  if (offset > memory.length || memory.length - offset < size) {
    return state_error(env, std::string(name) + texts::kTargetShrankPrefix.text + std::to_string(memory.length) +
                                " bytes while the call was in flight, too few for the " + std::to_string(size) +
                                " bytes at offset " + std::to_string(offset) + "; nothing was written");
  }
  return size != 0 ? memory.data + offset : nullptr;
}

// ---- staging ----

// Kept per thread, for its calls; a few blocks and a bounded total, so that
// one large call does not keep its memory for ever.
constexpr std::size_t kKeptBlocks = 32;
constexpr std::size_t kKeptBytes = std::size_t(256) << 20;

struct Kept {
  std::vector<Staging> blocks;
  std::size_t bytes = 0;
  ~Kept() {
    for (Staging& block : blocks) std::free(block.data);
  }
};

Kept& kept() {
  static thread_local Kept blocks;
  return blocks;
}

}  // namespace

Staging take_staging(std::size_t size) noexcept {
  Kept& k = kept();
  std::size_t best = k.blocks.size();
  for (std::size_t i = 0; i < k.blocks.size(); ++i) {
    const std::size_t capacity = k.blocks[i].capacity;
    if (capacity >= size && (best == k.blocks.size() || capacity < k.blocks[best].capacity)) best = i;
  }
  if (best == k.blocks.size()) return {};
  Staging found = k.blocks[best];
  k.blocks[best] = k.blocks.back();
  k.blocks.pop_back();
  k.bytes -= found.capacity;
  return found;
}

bool fill_staging(Staging& staging, std::size_t size) noexcept {
  if (staging.capacity >= size && (staging.data != nullptr || size == 0)) return true;
  std::free(staging.data);
  staging = {};
  if (size == 0) return true;
  staging.data = static_cast<std::uint8_t*>(std::malloc(size));
  if (staging.data == nullptr) return false;
  staging.capacity = size;
  return true;
}

void give_staging(Staging staging) noexcept {
  if (staging.data == nullptr) return;
  Kept& k = kept();
  if (k.blocks.size() < kKeptBlocks && k.bytes + staging.capacity <= kKeptBytes) {
    try {
      k.blocks.push_back(staging);
      k.bytes += staging.capacity;
      return;
    } catch (...) {
    }
  }
  std::free(staging.data);
}

// ---- a call's target ----

HeldTarget::~HeldTarget() {
  let_go();
  if (target != nullptr) napi_delete_reference(env, std::exchange(target, nullptr));
  give_staging(std::exchange(staging, Staging{}));
}

Failure HeldTarget::hold(napi_env env_of_call, napi_value value, const TargetBytes& bytes, std::string_view name) {
  env = env_of_call;
  if (!claim_bytes(bytes.data, bytes.size)) {
    return state_error(env, std::string(name) + texts::kTargetOverlaps.text);
  }
  if (auto failed = check(napi_create_reference(env, value, 1, &target), texts::kNoQueue)) {
    release_bytes(bytes.data, bytes.size);
    return failed;
  }
  into = bytes;
  claimed = bytes.size != 0 ? bytes.data : nullptr;
  direct = bytes.shared;
  if (!direct) staging = take_staging(bytes.size);
  return std::nullopt;
}

void HeldTarget::let_go() noexcept { release_bytes(std::exchange(claimed, nullptr), into.size); }

Failure HeldTarget::land(std::string_view name, const std::uint8_t* staged) const {
  if (target == nullptr || direct) return std::nullopt;
  napi_value value = nullptr;
  QUICKGIF_NAPI(napi_get_reference_value(env, target, &value), texts::kNoBuffer);
  QUICKGIF_LET(at, target_now(env, value, into.offset, into.size, name));
  if (into.size != 0) std::memcpy(at, staged, into.size);
  return std::nullopt;
}

std::uint8_t* HeldTarget::out() noexcept {
  if (direct || into.size == 0) return into.data;
  return fill_staging(staging, into.size) ? staging.data : nullptr;
}

}  // namespace quickgif::binding
