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
  // The first claim at or after `begin` collides when it starts before `end`; the one before it
  // collides when it reaches past `begin`. With [100, 200) claimed, 150 to 160 is refused and 200
  // to 250 is accepted, as ends are exclusive.
  if (next != all.ranges.end() && next->first < end) return false;
  if (next != all.ranges.begin() && std::prev(next)->second > begin) return false;
  all.ranges.emplace_hint(next, begin, end);
  return true;
}

void release_bytes(const std::uint8_t* data, std::size_t size) noexcept {
  if (size == 0) return;
  Claims& all = claims();
  std::lock_guard<std::mutex> held(all.lock);
  // The range is found by its beginning alone, so `data` must be the pointer that was claimed;
  // `size` only tells an empty range, which was never entered.
  all.ranges.erase(reinterpret_cast<std::uintptr_t>(data));
}

}  // namespace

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
  if (memory_of(env, target).kind == Memory::kNone) {
    // A SharedArrayBuffer itself, read through a view of it (the shell's,
    // which runs nothing of the caller's).
    QUICKGIF_LET(view_of, shell_part(env, Shell::kSharedView, texts::kNoFunction));
    QUICKGIF_LET(view, call_function(env, view_of, {&target, 1}, texts::kNoFunction));
    if (memory_of(env, view).kind != Memory::kNone) target = view;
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

namespace {

// The target as it is now, once the work is done: where `size` bytes at
// `offset` begin, or an ERR_INVALID_STATE Error, `name` first, when it was
// detached or shrunk meanwhile. Runs no JavaScript.
Expected<std::uint8_t*> target_now(napi_env env, napi_value target, std::size_t offset, std::size_t size,
                                   std::string_view name) {
  const Memory memory = memory_of(env, target);
  if (memory.kind == Memory::kNone || memory.detached) {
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

// Owns its blocks: Staging frees nothing itself, so whatever is still kept goes when the thread
// ends. `bytes` is the sum of the blocks' capacities.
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
    // Takes the smallest block that fits, leaving larger ones for larger calls: of 4, 8 and 16
    // KiB, a request for 6 gets the 8. `best` equal to the block count means none was found.
    if (capacity >= size && (best == k.blocks.size() || capacity < k.blocks[best].capacity)) best = i;
  }
  if (best == k.blocks.size()) return {};
  Staging found = k.blocks[best];
  // Order does not matter, so the last block fills the gap; ownership passes to the caller, and
  // `bytes` drops with it.
  k.blocks[best] = k.blocks.back();
  k.blocks.pop_back();
  k.bytes -= found.capacity;
  return found;
}

bool fill_staging(Staging& staging, std::size_t size) noexcept {
  if (staging.capacity >= size && (staging.data != nullptr || size == 0)) return true;
  // The old block is freed first, as its contents are not carried over and both need not exist at
  // once. A failed allocation therefore leaves `staging` empty, not dangling.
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
  // A block larger than kKeptBytes is never kept, even when nothing else is.
  if (k.blocks.size() < kKeptBlocks && k.bytes + staging.capacity <= kKeptBytes) {
    try {
      // push_back can throw when the vector grows; the block is then still ours and is freed
      // below, and `bytes` has not yet counted it.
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
