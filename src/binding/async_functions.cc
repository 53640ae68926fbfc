// The functions of quickgif/promises. Each one checks its arguments and takes
// what it needs from JavaScript on this thread: the input's bytes copied, a
// record's fields as an immutable snapshot (streams and tables are shared,
// not copied), the Buffers it will fill made but left unwritten. The parse,
// the file read and the expansion then run on the libuv thread pool, reading
// nothing that JavaScript can reach, and the promise is settled back here.
//
// Each call returns an id, so that an AbortSignal can cancel work that has
// not started (cancel(id)); once the call settles, its id is forgotten and
// cancel(id) does nothing. The ids are handed out here, one counter for the
// thread as for its calls in flight: any number of evaluations of the
// JavaScript side (a test runner's fresh module registry, say) can share the
// addon. Each call ends by calling back (error, value), which settles the
// promise that JavaScript made: unlike a promise made here, a callback can be
// let go of when the environment is ending (a worker terminated mid-call) and
// nothing can be settled any more.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "async_targets.h"
#include "convert.h"
#include "decode_options.h"
#include "host_limits.h"
#include "input.h"
#include "pixels.h"
#include "quickgif/compose.h"
#include "quickgif/plan.h"
#include "registry.h"
#include "quickgif/texts.h"

namespace quickgif::binding {

namespace {

enum class Kind { kBuffer, kPath, kFrames, kFrame, kInto, kCompose };

// composeEach's state through quickgif/promises, held by a JavaScript handle:
// the composition and, unless the screen is drawn in place in shared memory,
// the screen it draws on. One step at a time is in flight; the job of a step
// references the handle, so the player outlives it.
struct AsyncPlayer {
  AsyncPlayer(const Gif& gif, Backdrop backdrop) noexcept : composition(gif, backdrop) {}
  ~AsyncPlayer() { std::free(screen.data); }
  Composition composition;
  Staging screen;
  bool started = false;  // composition.start() has succeeded
  bool drawn = false;    // a step has written the screen
  bool busy = false;     // a step is in flight
  bool done = false;     // the last screen was handed out, or the player was closed
};

std::unordered_set<const AsyncPlayer*>& live_async_players() noexcept {
  static thread_local std::unordered_set<const AsyncPlayer*> players;
  return players;
}

// Runs inside a garbage collection: no Node-API call.
void finalize_async_player(napi_env, void* data, void*) noexcept {
  auto* player = static_cast<AsyncPlayer*>(data);
  live_async_players().erase(player);
  delete player;
}

struct Job {
  Kind kind = Kind::kBuffer;
  std::uint32_t id = 0;
  napi_async_work work = nullptr;
  napi_ref callback = nullptr;

  // What the pool thread reads.
  struct Free {
    void operator()(std::uint8_t* p) const noexcept { std::free(p); }
  };
  std::unique_ptr<std::uint8_t, Free> bytes;
  std::size_t size = 0;
  std::string path;
  DecodeLimits limits;
  // The snapshot to expand holds only the frames with pixels, each with its
  // place among all `length`: a frame without any is an empty Buffer and
  // needs nothing more, and a file can hold millions of them.
  std::vector<Frame> frames;
  std::vector<std::size_t> places;    // each frame's place in the Array
  std::vector<std::uint8_t*> starts;  // where each frame's Buffer begins
  std::size_t length = 0;
  std::size_t begin = 0, end = 0;     // the places of the step under way
  std::size_t first = 0, last = 0;    // and its frames
  std::size_t step_bytes = 0;         // and the bytes they expand to
  bool checked = false;               // whether the frames can all be expanded
  napi_ref buffers = nullptr;         // the Buffer, or the Array that holds them
  bool abandoned = false;             // cancelled: no further step
  // decodeFrameInto: the caller's target, referenced for the duration of the
  // call, the bytes of it that the call claims, and where the pool thread
  // writes: the target itself when it is shared memory (`direct`), else the
  // staging block, copied into the target once the work is done.
  napi_ref target = nullptr;
  TargetBytes into;
  bool direct = false;
  const std::uint8_t* claimed = nullptr;  // the start of the claimed bytes, until they are let go
  Staging staging;
  // composeEach: the player, its handle referenced, and what the step gave.
  AsyncPlayer* player = nullptr;
  napi_ref handle = nullptr;
  std::optional<std::size_t> index;
  bool over = false;  // the composition had ended when the step was asked for

  // Spread over several works (`parallelism` > 1): a file's images, taken
  // piece by piece from the plan (kBuffer, kPath), or the frames of one step
  // (kFrames), taken one by one. At most `parallelism` works at once, never
  // more than there is to take, so that one call cannot hold the whole pool.
  std::uint32_t parallelism = 1;
  std::optional<ReadBuffer> file;       // kPath: the bytes the plan reads
  std::unique_ptr<DecodePlan> plan;     // made by the first work, when worth spreading
  std::vector<napi_async_work> spread;  // the works in flight
  std::size_t spread_left = 0;          // of them, not yet completed (main thread)
  napi_status spread_status = napi_ok;  // the first of theirs that is not napi_ok
  std::optional<StatusError> spread_error;  // the spread could be queued only in part
  std::atomic<std::size_t> next{0};     // the next piece or frame to take
  std::atomic<std::size_t> running{0};  // works still taking pieces
  std::atomic<bool> stop{false};        // abandoned, as the pool sees it

  // What it leaves.
  std::optional<Gif> gif;
  std::int64_t handed_over = 0;  // bytes of gif's streams, counted on no thread
  std::optional<StatusError> error;
};

// The calls of this thread's environment that have not settled.
std::unordered_map<std::uint32_t, Job*>& pending() {
  static thread_local std::unordered_map<std::uint32_t, Job*> jobs;
  return jobs;
}

// An id that no call in flight on this thread has. After 2^32 calls the
// counter wraps, past the ids still in use.
std::uint32_t fresh_id() {
  static thread_local std::uint32_t last = 0;
  do {
    ++last;
  } while (last == 0 || pending().count(last) != 0);
  return last;
}

StatusError out_of_memory() { return StatusError(napi_generic_failure, texts::kOutOfMemory); }

// Runs on a pool thread: no Node-API call, nothing shared with JavaScript.
void keep(Job& job, Result<Gif> decoded) {
  if (!decoded) {
    job.error = StatusError(std::move(decoded.failure()));
    return;
  }
  std::int64_t streams = 0;
  for (const Frame& frame : decoded->frames) streams += static_cast<std::int64_t>(frame.indexStream.size());
  job.gif = std::move(decoded.value());
  job.handed_over = streams;
  Bytes::hand_over(streams);
}

// On the first work of a spread decode: the scan, which also decides every
// limit, so that a file over one fails before any other work is queued.
// True when the work is done here: a failure, or a plan left for the works
// that complete() queues. False for a file not worth spreading (one image,
// or images too small to pay for a hop), which the caller decodes as with
// parallelism 1: the scan is all it cost.
bool plan_decode(Job& job, std::span<const std::uint8_t> bytes) {
  auto plan = DecodePlan::make(bytes, job.limits);
  if (!plan) {
    keep(job, std::move(plan.failure()));
    return true;
  }
  if (!(*plan)->worth_spreading()) return false;
  job.plan = std::move(*plan);
  return true;
}

// A work of a spread, on a pool thread: takes pieces (or frames) from the
// shared counter until none is left or the call is abandoned. The work that
// leaves the pieces last assembles the Gif, and sees every other run's
// writes.
void take_share(napi_env, void* data) noexcept {
  Job& job = *static_cast<Job*>(data);
  if (job.kind == Kind::kFrames) {
    for (std::size_t k; !job.stop.load(std::memory_order_relaxed) &&
                        (k = job.next.fetch_add(1, std::memory_order_relaxed)) < job.last;) {
      if (job.starts[k] != nullptr) job.frames[k].expand_into(job.starts[k], true);
    }
    return;
  }
  const std::size_t pieces = job.plan->pieces();
  for (std::size_t p; !job.stop.load(std::memory_order_relaxed) &&
                      (p = job.next.fetch_add(1, std::memory_order_relaxed)) < pieces;) {
    job.plan->run(p);
  }
  if (job.running.fetch_sub(1, std::memory_order_acq_rel) != 1 || job.stop.load(std::memory_order_relaxed)) return;
  // The last to leave, alone from here on.
  try {
    keep(job, job.plan->assemble());
  } catch (...) {
    job.error = out_of_memory();
  }
}

void execute(napi_env, void* data) noexcept {
  Job& job = *static_cast<Job*>(data);
  try {
    switch (job.kind) {
      case Kind::kBuffer: {
        const std::uint8_t* data = job.bytes ? job.bytes.get() : job.staging.data;
        if (job.parallelism > 1 && plan_decode(job, {data, job.size})) break;
        Result<Gif> decoded = decode_internal(data, job.size, job.limits);
        job.bytes.reset();
        keep(job, std::move(decoded));
        break;
      }
      case Kind::kPath: {
        Result<Gif> decoded = Error{};
        {
          auto file = read_file(job.path);
          if (!file) {
            job.error = std::move(file.error());
            break;
          }
          if (job.parallelism > 1) {
            job.file.emplace(std::move(*file));
            if (plan_decode(job, {job.file->data(), job.file->size()})) break;
            decoded = decode_internal(job.file->data(), job.file->size(), job.limits);
            job.file.reset();
            keep(job, std::move(decoded));
            break;
          }
          decoded = decode_internal(file->data(), file->size(), job.limits);
        }
        keep(job, std::move(decoded));
        break;
      }
      case Kind::kCompose: {
        AsyncPlayer& player = *job.player;
        if (job.over) break;
        if (!player.started) {
          if (auto error = player.composition.start()) {
            job.error = StatusError(std::move(*error));
            break;
          }
          player.started = true;
        }
        if (!job.direct && !fill_staging(player.screen, *player.composition.screen_bytes())) {
          job.error = out_of_memory();
          break;
        }
        std::uint8_t* screen = job.direct ? job.into.data : player.screen.data;
        job.index = player.composition.next(screen);
        // A screen of its own: the Buffer made for it, unwritten until now.
        if (job.index && !job.starts.empty() && job.starts[0] != nullptr) {
          std::memcpy(job.starts[0], screen, *player.composition.screen_bytes());
        }
        break;
      }
      case Kind::kFrames:
      case Kind::kFrame:
      case Kind::kInto: {
        if (!job.checked) {
          // Before any Buffer is made, as the synchronous call checks; a
          // check of each frame's table, millions of times over, is no work
          // for the main thread.
          job.error = check_sizes(job.frames);
          job.checked = true;
          if (job.error) break;
        }
        if (job.kind == Kind::kInto) {
          std::uint8_t* out = job.direct ? job.into.data : nullptr;
          if (!job.direct) {
            if (!fill_staging(job.staging, job.into.size)) {
              job.error = out_of_memory();
              break;
            }
            out = job.staging.data;
          }
          if (job.into.size != 0) job.frames[0].expand_into(out, false);
          break;
        }
        const bool streaming = job.kind == Kind::kFrames;
        for (std::size_t k = job.first; k < job.last; ++k) {
          if (job.starts[k] != nullptr) job.frames[k].expand_into(job.starts[k], streaming);
        }
        break;
      }
    }
  } catch (...) {
    job.error = out_of_memory();
  }
}

// Calls back (error) or (null, value).
void call_back(napi_env env, const Job& job, napi_value error, napi_value value) {
  napi_value callback = nullptr;
  napi_value null = nullptr;
  napi_value undefined = nullptr;
  if (napi_get_reference_value(env, job.callback, &callback) != napi_ok || callback == nullptr ||
      napi_get_null(env, &null) != napi_ok || napi_get_undefined(env, &undefined) != napi_ok) {
    return;
  }
  napi_value args[2] = {error != nullptr ? error : null, value != nullptr ? value : undefined};
  napi_value ignored = nullptr;
  napi_call_function(env, undefined, callback, 2, args, &ignored);
}

void fail(napi_env env, const Job& job, StatusError error) {
  call_back(env, job, error_value(env, std::move(error)), nullptr);
}

void settle(napi_env env, Job& job, napi_status status) {
  // The streams belong to this thread from here on, whatever becomes of them.
  if (job.handed_over != 0) Bytes::take_over(std::exchange(job.handed_over, 0));
  if (status == napi_cancelled) return fail(env, job, StatusError(napi_cancelled, texts::kAborted));
  if (job.error) return fail(env, job, std::move(*job.error));
  if (status != napi_ok) return fail(env, job, StatusError(status, texts::kNotCompleted));
  Expected<napi_value> value = StatusError(napi_generic_failure, texts::kNotCompleted);
  switch (job.kind) {
    case Kind::kBuffer:
    case Kind::kPath: {
      Gif gif = std::move(*job.gif);
      job.gif.reset();
      value = create_class_instance(env, std::move(gif), job.limits);
      report_native_memory(env);
      break;
    }
    case Kind::kFrames:
    case Kind::kFrame: {
      napi_value buffers = nullptr;
      if (auto failed = check(napi_get_reference_value(env, job.buffers, &buffers), texts::kNoBuffer)) {
        value = std::move(*failed);
      } else {
        value = buffers;
      }
      break;
    }
    case Kind::kCompose: {
      AsyncPlayer& player = *job.player;
      if (!job.index) {
        // After the last screen: what the player holds goes (release()).
        player.done = true;
        value = setter_result(env);
        break;
      }
      player.drawn = true;
      napi_value rgba = nullptr;
      if (job.target != nullptr && !job.direct) {
        napi_value target = nullptr;
        if (auto failed = check(napi_get_reference_value(env, job.target, &target), texts::kNoBuffer)) {
          value = std::move(*failed);
          break;
        }
        auto at = target_now(env, target, 0, job.into.size, "composeEach");
        if (!at) {
          value = std::move(at.error());
          break;
        }
        if (job.into.size != 0) std::memcpy(*at, player.screen.data, job.into.size);
      } else if (job.buffers != nullptr) {
        if (auto failed = check(napi_get_reference_value(env, job.buffers, &rgba), texts::kNoBuffer)) {
          value = std::move(*failed);
          break;
        }
      }
      const GraphicsControlExtension& gcd = player.composition.frames()[*job.index].gcd;
      napi_value fields[4] = {};
      const double numbers[] = {double(*job.index), double(gcd.delayTime), double(gcd.disposalMethod)};
      Failure failed;
      for (std::size_t k = 0; k < 3 && !failed; ++k) {
        failed = check(napi_create_double(env, numbers[k], &fields[k]), texts::kNoNumber);
      }
      napi_value array = nullptr;
      const std::uint32_t count = rgba != nullptr ? 4 : 3;
      fields[3] = rgba;
      if (!failed) failed = check(napi_create_array_with_length(env, count, &array), texts::kNoArray);
      for (std::uint32_t k = 0; k < count && !failed; ++k) {
        failed = check(napi_set_element(env, array, k, fields[k]), texts::kNoArray);
      }
      if (failed) {
        value = std::move(*failed);
      } else {
        value = array;
      }
      break;
    }
    case Kind::kInto: {
      // A staged write lands now, in the target as it is now: detached or
      // shrunk meanwhile, the call fails and writes nothing.
      napi_value target = nullptr;
      if (auto failed = check(napi_get_reference_value(env, job.target, &target), texts::kNoBuffer)) {
        value = std::move(*failed);
        break;
      }
      if (!job.direct) {
        auto at = target_now(env, target, job.into.offset, job.into.size, "decodeFrameInto");
        if (!at) {
          value = std::move(at.error());
          break;
        }
        if (job.into.size != 0) std::memcpy(*at, job.staging.data, job.into.size);
      }
      napi_value written = nullptr;
      if (auto failed = check(napi_create_double(env, static_cast<double>(job.into.size), &written),
                              texts::kNoNumber)) {
        value = std::move(*failed);
      } else {
        value = written;
      }
      break;
    }
  }
  if (!value) return fail(env, job, std::move(value.error()));
  call_back(env, job, nullptr, *value);
}

void release(napi_env env, Job& job) noexcept {
  release_bytes(std::exchange(job.claimed, nullptr), job.into.size);
  if (job.target != nullptr) napi_delete_reference(env, std::exchange(job.target, nullptr));
  give_staging(std::exchange(job.staging, Staging{}));
  if (job.buffers != nullptr) napi_delete_reference(env, std::exchange(job.buffers, nullptr));
  if (AsyncPlayer* player = std::exchange(job.player, nullptr)) {
    player->busy = false;
    // Closed while the step was in flight: its memory goes now.
    if (player->done) {
      std::free(std::exchange(player->screen, Staging{}).data);
      player->composition = Composition(Gif{}, Backdrop::kTransparent);
    }
  }
  if (job.handle != nullptr) napi_delete_reference(env, std::exchange(job.handle, nullptr));
  if (job.callback != nullptr) napi_delete_reference(env, std::exchange(job.callback, nullptr));
}

Failure queue(napi_env env, Job& job);
Failure next_step(napi_env env, Job& job);

Failure queue_spread(napi_env env, Job& job, std::size_t count);

// What follows a work, or the last work of a spread: the next step, or the
// end of the call.
void advance(napi_env env, Job* const raw, napi_status status) {
  if (status == napi_ok && !raw->error && !raw->abandoned &&
      (raw->end < raw->length || (raw->plan && !raw->gif))) {
    Failure failed;
    try {
      if (raw->plan) {
        failed = queue_spread(env, *raw, raw->plan->pieces());
      } else {
        failed = next_step(env, *raw);
        // A work for each share of the step's frames worth a hop, as the
        // plan groups a file's images into pieces.
        const std::size_t shares =
            std::min(raw->last - raw->first, raw->step_bytes / (4 * DecodePlan::kPiecePixels));
        if (!failed) failed = raw->parallelism > 1 && shares > 1 ? queue_spread(env, *raw, shares) : queue(env, *raw);
      }
    } catch (...) {
      failed = out_of_memory();
    }
    if (!failed) return;
    raw->error = std::move(*failed);
  }
  std::unique_ptr<Job> job(raw);
  pending().erase(job->id);
  // The target is free again before anyone hears that the call is over.
  release_bytes(std::exchange(job->claimed, nullptr), job->into.size);
  if (status == napi_ok && job->abandoned && !job->error) status = napi_cancelled;
  try {
    settle(env, *job, status);
  } catch (...) {
    fail(env, *job, out_of_memory());
  }
  release(env, *job);
  // Whatever the job still holds (a Gif no promise took, the plan and what
  // it decoded) is freed here, on the thread that counts it.
  job.reset();
  report_native_memory(env);
}

void complete(napi_env env, napi_status status, void* data) noexcept {
  Job* const raw = static_cast<Job*>(data);
  napi_delete_async_work(env, std::exchange(raw->work, nullptr));
  advance(env, raw, status);
}

// Once per work of a spread, on the main thread; the last one goes on.
void share_done(napi_env env, napi_status status, void* data) noexcept {
  Job* const raw = static_cast<Job*>(data);
  if (status != napi_ok && raw->spread_status == napi_ok) raw->spread_status = status;
  if (--raw->spread_left != 0) return;
  for (napi_async_work& work : raw->spread) napi_delete_async_work(env, std::exchange(work, nullptr));
  raw->spread.clear();
  if (raw->spread_error && !raw->error) raw->error = std::move(raw->spread_error);
  // A spread of pieces ends with the Gif assembled (or abandoned); one of
  // frames goes on to the next step.
  if (raw->plan && !raw->gif && !raw->error && !raw->abandoned && raw->spread_status == napi_ok) {
    raw->error = StatusError(napi_generic_failure, texts::kNotCompleted);
  }
  advance(env, raw, std::exchange(raw->spread_status, napi_ok));
}

Failure queue_work(napi_env env, Job& job, napi_async_execute_callback run, napi_async_complete_callback done,
                   napi_async_work& work) {
  napi_value name = nullptr;
  if (auto failed = check(napi_create_string_utf8(env, "quickgif", NAPI_AUTO_LENGTH, &name), texts::kNoQueue)) {
    return failed;
  }
  if (auto failed = check(napi_create_async_work(env, nullptr, name, run, done, &job, &work), texts::kNoQueue)) {
    return failed;
  }
  if (auto failed = check(napi_queue_async_work(env, work), texts::kNoQueue)) {
    napi_delete_async_work(env, std::exchange(work, nullptr));
    return failed;
  }
  return std::nullopt;
}

Failure queue(napi_env env, Job& job) { return queue_work(env, job, &execute, &complete, job.work); }

// Up to `parallelism` works, no more than the `count` pieces or frames to
// take, each taking them from a shared counter: a piece costs no queueing of
// its own. When only some can be queued, those take everything between them
// and the call fails once they are done.
Failure queue_spread(napi_env env, Job& job, std::size_t count) {
  const std::size_t works = std::min<std::size_t>(job.parallelism, count);
  job.next.store(job.kind == Kind::kFrames ? job.first : 0, std::memory_order_relaxed);
  job.running.store(works, std::memory_order_relaxed);
  job.spread.assign(works, nullptr);
  for (std::size_t k = 0; k < works; ++k) {
    if (auto failed = queue_work(env, job, &take_share, &share_done, job.spread[k])) {
      job.spread.resize(k);
      job.running.fetch_sub(works - k, std::memory_order_acq_rel);
      if (k == 0) return failed;
      job.spread_error = std::move(*failed);
      job.stop.store(true, std::memory_order_relaxed);
      break;
    }
  }
  job.spread_left = job.spread.size();
  return std::nullopt;
}

// The Buffers of many frames are made a few megabytes at a time, each step
// queued once the one before is written: making a Buffer can start a
// collection, and a whole animation's at once held the event loop for tens
// of milliseconds. Each Buffer also costs an object, a backing store and a
// slot of the Array whatever its size, so it counts as a page more than its
// bytes: a step of empty Buffers then takes about a millisecond, where a
// file of millions of pixel-less frames (8 bytes each) made all its Buffers
// in one step, seconds long.
constexpr std::size_t kBytesPerStep = std::size_t(4) << 20;
constexpr std::size_t kBytesPerBuffer = 4096;

Failure next_step(napi_env env, Job& job) {
  napi_value array = nullptr;
  if (auto failed = check(napi_get_reference_value(env, job.buffers, &array), texts::kNoBuffer)) {
    return failed;
  }
  HandleScope scope(env);
  static const Frame kNoPixels;
  job.begin = job.end;
  job.first = job.last;
  std::size_t cost = 0;
  std::size_t buffers = 0;
  job.step_bytes = 0;
  // A spread step holds as many bytes as the works it feeds take alone, and
  // no more Buffers than one work's step: each costs the main thread the same
  // whatever its size.
  // At most 16 works' worth (64 MB): a larger step would hold the event
  // loop for several milliseconds at a time while it makes the Buffers.
  const std::size_t step_cost = kBytesPerStep * std::min<std::size_t>(job.parallelism, 16);
  while (job.end < job.length &&
         (job.end == job.begin || (cost < step_cost && buffers * kBytesPerBuffer < kBytesPerStep))) {
    std::uint8_t* unused = nullptr;
    const bool pixels = job.last < job.frames.size() && job.places[job.last] == job.end;
    const Frame& frame = pixels ? job.frames[job.last] : kNoPixels;
    auto buffer = unwritten_buffer(env, frame, pixels ? job.starts[job.last] : unused);
    if (!buffer) return std::move(buffer.error());
    if (pixels) ++job.last;
    if (const napi_status set = napi_set_element(env, array, static_cast<std::uint32_t>(job.end), *buffer);
        set != napi_ok) {
      return element_not_set(set, job.end);
    }
    cost += frame.rgba_size() + kBytesPerBuffer;
    job.step_bytes += frame.rgba_size();
    ++buffers;
    ++job.end;
  }
  return std::nullopt;
}

// The arguments every function takes: up to three, and the callback last.
struct Call {
  napi_value args[3] = {nullptr, nullptr, nullptr};
  napi_value callback = nullptr;
};

Expected<Call> read_call(napi_env env, napi_callback_info info, std::size_t count) {
  std::size_t argc = 4;
  napi_value argv[4] = {nullptr, nullptr, nullptr, nullptr};
  if (auto failed = check(napi_get_cb_info(env, info, &argc, argv, nullptr, nullptr),
                          texts::kNoCallInfo)) {
    return std::move(*failed);
  }
  Call call;
  for (std::size_t k = 0; k < count; ++k) call.args[k] = argv[k];
  call.callback = argv[count];
  napi_valuetype type = napi_undefined;
  if (napi_typeof(env, call.callback, &type) != napi_ok || type != napi_function) {
    return StatusError(napi_function_expected, texts::kNoCallback);
  }
  return call;
}

// Queues the job and returns its id; its callback is called once, when it
// is done. The id is taken last, after everything that can run JavaScript
// (an options getter may start calls of its own).
napi_value start(napi_env env, std::unique_ptr<Job> job, napi_value callback) {
  napi_value id = nullptr;
  job->id = fresh_id();
  Failure failed = check(napi_create_uint32(env, job->id, &id), texts::kNoQueue);
  if (!failed) failed = check(napi_create_reference(env, callback, 1, &job->callback), texts::kNoQueue);
  if (!failed) failed = queue(env, *job);
  if (failed) {
    release(env, *job);
    return throw_status_error(env, std::move(*failed));
  }
  pending().emplace(job->id, job.get());
  job.release();
  return id;
}

// How many works one call may spread over: a positive integer, which
// lib/promises.js has checked with its texts; past what a pool can have,
// it bounds nothing more.
Expected<std::uint32_t> parallelism_of(napi_env env, napi_value value) {
  napi_valuetype type = napi_undefined;
  double number = 0;
  if (napi_typeof(env, value, &type) != napi_ok || type != napi_number ||
      napi_get_value_double(env, value, &number) != napi_ok || !(number >= 1) || std::floor(number) != number) {
    return StatusError(napi_invalid_arg, texts::kBadParallelism);
  }
  return static_cast<std::uint32_t>(std::min(number, 1024.0));
}

Expected<DecodeLimits> async_limits(napi_env env, napi_value options) {
  return limits_from_options(env, options, DecodeLimits{kDefaultAsyncMaxPixels});
}

// decodeBufferAsync(buffer, options, parallelism, callback) -> id
napi_value decode_buffer_async(napi_env env, napi_callback_info info) {
  auto call = read_call(env, info, 3);
  if (!call) return throw_status_error(env, std::move(call.error()));
  auto parallelism = parallelism_of(env, call->args[2]);
  if (!parallelism) return throw_status_error(env, std::move(parallelism.error()));
  auto limits = async_limits(env, call->args[1]);
  if (!limits) return throw_status_error(env, std::move(limits.error()));
  auto input = buffer_input(env, call->args[0]);
  if (!input) return throw_status_error(env, std::move(input.error()));
  auto job = std::make_unique<Job>();
  job->kind = Kind::kBuffer;
  job->limits = *limits;
  job->parallelism = *parallelism;
  // A copy in any case: JavaScript may write the Buffer while the pool reads.
  // A small Buffer has been copied already; a large one is read in place by
  // the synchronous call, so it is copied here.
  if (!input->copy.empty()) {
    job->bytes.reset(input->copy.release());
  } else if (input->size != 0) {
    // Into memory an earlier call copied its input to, when there is some:
    // fresh memory is faulted in page by page by this copy, on this thread,
    // which servers keep busy with many calls.
    job->staging = take_staging(input->size);
    if (!fill_staging(job->staging, input->size)) return throw_status_error(env, out_of_memory());
    std::memcpy(job->staging.data, input->data, input->size);
  }
  job->size = input->size;
  return start(env, std::move(job), call->callback);
}

// decodePathAsync(path, options, parallelism, callback) -> id
napi_value decode_path_async(napi_env env, napi_callback_info info) {
  auto call = read_call(env, info, 3);
  if (!call) return throw_status_error(env, std::move(call.error()));
  auto parallelism = parallelism_of(env, call->args[2]);
  if (!parallelism) return throw_status_error(env, std::move(parallelism.error()));
  auto limits = async_limits(env, call->args[1]);
  if (!limits) return throw_status_error(env, std::move(limits.error()));
  auto path = text_from_js(env, call->args[0]);
  if (!path) return throw_status_error(env, std::move(path.error()));
  auto job = std::make_unique<Job>();
  job->kind = Kind::kPath;
  job->limits = *limits;
  job->parallelism = *parallelism;
  job->path = std::move(*path);
  return start(env, std::move(job), call->callback);
}

// decodeFramesAsync(gif, parallelism, callback) -> id
napi_value decode_frames_async(napi_env env, napi_callback_info info) {
  auto call = read_call(env, info, 2);
  if (!call) return throw_status_error(env, std::move(call.error()));
  auto parallelism = parallelism_of(env, call->args[1]);
  if (!parallelism) return throw_status_error(env, std::move(parallelism.error()));
  auto gif = unwrap_instance<Gif>(env, call->args[0]);
  if (!gif) return throw_status_error(env, std::move(gif.error()));
  auto job = std::make_unique<Job>();
  job->kind = Kind::kFrames;
  job->parallelism = *parallelism;
  const std::vector<Frame>& frames = (*gif)->frames;
  job->length = frames.size();
  // Counted first: growing the copy as it goes took longer than the copy.
  std::size_t with_pixels = 0;
  for (const Frame& frame : frames) with_pixels += frame.indexStream.empty() ? 0 : 1;
  job->frames.reserve(with_pixels);
  job->places.reserve(with_pixels);
  for (std::size_t k = 0; k < frames.size(); ++k) {
    if (frames[k].indexStream.empty()) continue;
    job->frames.push_back(frames[k]);
    job->places.push_back(k);
  }
  if (job->length > kMaxArrayLength) return throw_status_error(env, array_too_long(job->length));
  job->starts.resize(job->frames.size());
  // Grown a step at a time: made at its full length at once, the Array of
  // millions of frames took tens of milliseconds here.
  napi_value array = nullptr;
  if (auto failed = check(napi_create_array(env, &array), texts::kNoArray)) {
    return throw_status_error(env, std::move(*failed));
  }
  if (auto failed = check(napi_create_reference(env, array, 1, &job->buffers), texts::kNoArray)) {
    return throw_status_error(env, std::move(*failed));
  }
  // The first work on the pool checks the frames; the Buffers come after.
  return start(env, std::move(job), call->callback);
}

// decodeFrameAsync(frame, callback) -> id
napi_value decode_frame_async(napi_env env, napi_callback_info info) {
  auto call = read_call(env, info, 1);
  if (!call) return throw_status_error(env, std::move(call.error()));
  auto frame = unwrap_instance<Frame>(env, call->args[0]);
  if (!frame) return throw_status_error(env, std::move(frame.error()));
  auto job = std::make_unique<Job>();
  job->kind = Kind::kFrame;
  job->frames.push_back(**frame);
  if (auto failed = check_sizes(job->frames)) return throw_status_error(env, std::move(*failed));
  job->checked = true;
  job->starts.resize(1);
  job->length = job->end = job->last = 1;
  auto buffer = unwritten_buffer(env, job->frames[0], job->starts[0]);
  if (!buffer) return throw_status_error(env, std::move(buffer.error()));
  if (auto failed = check(napi_create_reference(env, *buffer, 1, &job->buffers), texts::kNoBuffer)) {
    return throw_status_error(env, std::move(*failed));
  }
  return start(env, std::move(job), call->callback);
}

// Claims the target's bytes for the job and references the target, last
// before the job starts: nothing after this can fail but the start itself,
// which lets both go.
Failure hold_target(napi_env env, Job& job, napi_value target, const TargetBytes& into, std::string_view name) {
  if (!claim_bytes(into.data, into.size)) {
    return state_error(env, std::string(name) + ": target overlaps memory that another call in flight writes; wait for "
                                               "that call to settle");
  }
  if (auto failed = check(napi_create_reference(env, target, 1, &job.target), texts::kNoQueue)) {
    release_bytes(into.data, into.size);
    return failed;
  }
  job.into = into;
  job.claimed = into.size != 0 ? into.data : nullptr;
  job.direct = into.shared;
  if (!job.direct) job.staging = take_staging(into.size);
  return std::nullopt;
}

// decodeFrameIntoAsync(frame, target, offset, callback) -> id. The target is
// checked as decodeInto checks it, right before the work is queued, with
// nothing of the caller's in between; lib/promises.js gives a
// SharedArrayBuffer as a Uint8Array over it.
napi_value decode_frame_into_async(napi_env env, napi_callback_info info) {
  auto call = read_call(env, info, 3);
  if (!call) return throw_status_error(env, std::move(call.error()));
  auto frame = unwrap_instance<Frame>(env, call->args[0]);
  if (!frame) return throw_status_error(env, std::move(frame.error()));
  auto into = frame_target_of(env, **frame, call->args[1], call->args[2], "decodeFrameInto");
  if (!into) return throw_status_error(env, std::move(into.error()));
  if (!into->shared && !memory_can_hold(into->size)) return throw_status_error(env, out_of_memory());
  auto job = std::make_unique<Job>();
  job->kind = Kind::kInto;
  job->frames.push_back(**frame);
  job->checked = true;
  job->length = job->end = job->last = 1;
  if (auto failed = hold_target(env, *job, call->args[1], *into, "decodeFrameInto")) {
    return throw_status_error(env, std::move(*failed));
  }
  return start(env, std::move(job), call->callback);
}

// ---- composeEach ----

constexpr const texts::Text& kNoPlayer = texts::kNoAsyncComposeHandle;

// The arguments of a function that takes no callback.
template <std::size_t N>
Failure read_args(napi_env env, napi_callback_info info, napi_value (&args)[N]) {
  std::size_t argc = N;
  return check(napi_get_cb_info(env, info, &argc, args, nullptr, nullptr), texts::kNoCallInfo);
}

Expected<AsyncPlayer*> async_player_of(napi_env env, napi_value handle) {
  napi_valuetype type = napi_undefined;
  void* data = nullptr;
  if (napi_typeof(env, handle, &type) != napi_ok || type != napi_external ||
      napi_get_value_external(env, handle, &data) != napi_ok ||
      !live_async_players().contains(static_cast<AsyncPlayer*>(data))) {
    return StatusError(napi_invalid_arg, kNoPlayer);
  }
  return static_cast<AsyncPlayer*>(data);
}

Expected<napi_value> numbers_array(napi_env env, std::span<const double> numbers) {
  napi_value array = nullptr;
  if (auto failed = check(napi_create_array_with_length(env, numbers.size(), &array), texts::kNoArray)) {
    return std::move(*failed);
  }
  for (std::uint32_t k = 0; k < numbers.size(); ++k) {
    napi_value number = nullptr;
    if (auto failed = check(napi_create_double(env, numbers[k], &number), texts::kNoNumber)) {
      return std::move(*failed);
    }
    if (auto failed = check(napi_set_element(env, array, k, number), texts::kNoArray)) return std::move(*failed);
  }
  return array;
}

// composeOpenAsync(gif, lsdBackground) -> [handle, width, height, frames,
// surelyScreens, screens, [r, g, b] | null], as composeOpen of
// quickgif/compose gives them: the checks before anything is drawn are made
// in JavaScript, with that module's texts.
napi_value compose_open_async(napi_env env, napi_callback_info info) {
  napi_value args[2] = {nullptr, nullptr};
  if (auto failed = read_args(env, info, args)) return throw_status_error(env, std::move(*failed));
  auto gif = unwrap_instance<Gif>(env, args[0]);
  if (!gif) return throw_status_error(env, std::move(gif.error()));
  bool lsd = false;
  napi_get_value_bool(env, args[1], &lsd);
  auto player = std::make_unique<AsyncPlayer>(**gif, lsd ? Backdrop::kLsd : Backdrop::kTransparent);
  if (!player->composition.ok()) return throw_status_error(env, out_of_memory());
  const Composition& c = player->composition;
  napi_value handle = nullptr;
  live_async_players().insert(player.get());
  if (const napi_status status = napi_create_external(env, player.get(), &finalize_async_player, nullptr, &handle);
      status != napi_ok) {
    live_async_players().erase(player.get());
    return throw_status_error(env, StatusError(status, texts::kNoExternal));
  }
  AsyncPlayer* const kept = player.release();
  const double counts[] = {double(c.width()), double(c.height()), double(kept->composition.frames().size()),
                           double(c.surely_screens()), double(c.screens())};
  napi_value fields[7] = {handle};
  for (std::size_t k = 0; k < std::size(counts); ++k) {
    if (auto failed = check(napi_create_double(env, counts[k], &fields[k + 1]), texts::kNoNumber)) {
      return throw_status_error(env, std::move(*failed));
    }
  }
  if (const Color* color = c.backdrop_color()) {
    const double rgb[] = {double(color->red), double(color->green), double(color->blue)};
    auto components = numbers_array(env, rgb);
    if (!components) return throw_status_error(env, std::move(components.error()));
    fields[6] = *components;
  } else {
    napi_get_null(env, &fields[6]);
  }
  napi_value array = nullptr;
  if (auto failed = check(napi_create_array_with_length(env, 7, &array), texts::kNoArray)) {
    return throw_status_error(env, std::move(*failed));
  }
  for (std::uint32_t k = 0; k < 7; ++k) {
    if (auto failed = check(napi_set_element(env, array, k, fields[k]), texts::kNoArray)) {
      return throw_status_error(env, std::move(*failed));
    }
  }
  report_native_memory(env);
  return array;
}

// composeCheckIntoAsync(handle, into): refuses what a step would refuse.
napi_value compose_check_into_async(napi_env env, napi_callback_info info) {
  napi_value args[2] = {nullptr, nullptr};
  if (auto failed = read_args(env, info, args)) return throw_status_error(env, std::move(*failed));
  auto player = async_player_of(env, args[0]);
  if (!player) return throw_status_error(env, std::move(player.error()));
  const Composition& c = (*player)->composition;
  auto into = screen_target_of(env, args[1], *c.screen_bytes(), c.width(), c.height());
  if (!into) return throw_status_error(env, std::move(into.error()));
  return setter_result(env);
}

// composeStepAsync(handle, into, callback) -> id: the next screen, drawn on a
// pool thread, calls back [index, delayTime, disposalMethod, rgba?] (rgba: a
// Buffer of its own, when `into` is undefined), or undefined after the last.
// `into` is checked again now, on its memory as it is now.
napi_value compose_step_async(napi_env env, napi_callback_info info) {
  auto call = read_call(env, info, 2);
  if (!call) return throw_status_error(env, std::move(call.error()));
  auto found = async_player_of(env, call->args[0]);
  if (!found) return throw_status_error(env, std::move(found.error()));
  AsyncPlayer& player = **found;
  if (player.busy) {
    return throw_status_error(env, state_error(env, texts::kStepInFlight.text));
  }
  const Composition& c = player.composition;
  const std::size_t size = *c.screen_bytes();  // lib/promises.js refused a screen larger than a Buffer
  auto job = std::make_unique<Job>();
  job->kind = Kind::kCompose;
  job->checked = true;
  job->length = job->end = 1;
  // Nothing left: called back with undefined, through the pool as any step.
  job->over = player.done;
  napi_valuetype type = napi_undefined;
  napi_typeof(env, call->args[1], &type);
  if (type == napi_undefined) {
    if (!player.done) {
      if (!memory_can_hold(2 * size)) return throw_status_error(env, out_of_memory());
      job->starts.resize(1);
      void* data = nullptr;
      napi_value buffer = nullptr;
      if (auto failed = check(napi_create_buffer(env, size, size != 0 ? &data : nullptr, &buffer), texts::kNoBuffer)) {
        return throw_status_error(env, std::move(*failed));
      }
      job->starts[0] = static_cast<std::uint8_t*>(data);
      if (auto failed = check(napi_create_reference(env, buffer, 1, &job->buffers), texts::kNoBuffer)) {
        return throw_status_error(env, std::move(*failed));
      }
    }
  } else {
    auto into = screen_target_of(env, call->args[1], size, c.width(), c.height());
    if (!into) return throw_status_error(env, std::move(into.error()));
    if (!into->shared && !player.screen.data && !memory_can_hold(size)) {
      return throw_status_error(env, out_of_memory());
    }
    if (auto failed = hold_target(env, *job, call->args[1], *into, "composeEach")) {
      return throw_status_error(env, std::move(*failed));
    }
    // The screen the caller holds is what the next frame is drawn over, as
    // with the synchronous composeEach: a staged screen takes it first.
    if (!into->shared && player.drawn && player.screen.data != nullptr && size != 0) {
      std::memcpy(player.screen.data, into->data, size);
    }
    give_staging(std::exchange(job->staging, Staging{}));
  }
  if (auto failed = check(napi_create_reference(env, call->args[0], 1, &job->handle), texts::kNoQueue)) {
    release(env, *job);
    return throw_status_error(env, std::move(*failed));
  }
  job->player = &player;
  player.busy = true;
  return start(env, std::move(job), call->callback);
}

// composeCloseAsync(handle): the composition steps no more; its memory goes
// now, or when the step in flight ends.
napi_value compose_close_async(napi_env env, napi_callback_info info) {
  napi_value args[1] = {nullptr};
  if (auto failed = read_args(env, info, args)) return throw_status_error(env, std::move(*failed));
  auto player = async_player_of(env, args[0]);
  if (!player) return throw_status_error(env, std::move(player.error()));
  AsyncPlayer& p = **player;
  p.done = true;
  if (!p.busy) {
    std::free(std::exchange(p.screen, Staging{}).data);
    p.composition = Composition(Gif{}, Backdrop::kTransparent);
    report_native_memory(env);
  }
  return setter_result(env);
}

// checkOptions(options): fails as the decode calls do on their options; a
// value that is not an object is ignored, and nothing of an object is read.
napi_value check_options(napi_env env, napi_callback_info info) {
  std::size_t argc = 1;
  napi_value arg = nullptr;
  if (auto failed = check(napi_get_cb_info(env, info, &argc, &arg, nullptr, nullptr),
                          texts::kNoCallInfo)) {
    return throw_status_error(env, std::move(*failed));
  }
  napi_valuetype type = napi_undefined;
  if (auto failed = check(napi_typeof(env, arg, &type), texts::kNoOptions)) {
    return throw_status_error(env, std::move(*failed));
  }
  if (type != napi_object) {
    auto limits = limits_from_options(env, arg);
    if (!limits) return throw_status_error(env, std::move(limits.error()));
  }
  return setter_result(env);
}

// cancel(id): no further step of the call starts; true when its work had
// not started and now never will.
napi_value cancel(napi_env env, napi_callback_info info) {
  std::size_t argc = 1;
  napi_value arg = nullptr;
  bool cancelled = false;
  std::uint32_t id = 0;
  if (napi_get_cb_info(env, info, &argc, &arg, nullptr, nullptr) == napi_ok &&
      napi_get_value_uint32(env, arg, &id) == napi_ok) {
    auto found = pending().find(id);
    if (found != pending().end()) {
      Job& job = *found->second;
      job.abandoned = true;
      job.stop.store(true, std::memory_order_relaxed);
      if (job.work != nullptr) cancelled = napi_cancel_async_work(env, job.work) == napi_ok;
      // Each work of a spread that has not started never will; those
      // running take no further piece.
      for (napi_async_work work : job.spread) cancelled = napi_cancel_async_work(env, work) == napi_ok || cancelled;
      // A call that will write nothing more of the target lets it go at
      // once: one whose work never runs, or one that writes staging memory
      // only, which an abandoned call does not copy in.
      if (cancelled || !job.direct) release_bytes(std::exchange(job.claimed, nullptr), job.into.size);
    }
  }
  napi_value result = nullptr;
  napi_get_boolean(env, cancelled, &result);
  return result;
}

// writesInPlace(id): whether the call in flight writes the caller's shared
// memory from the pool thread, so that it may be writing it now: such a call
// is rejected only once it calls back, nothing being written after.
napi_value writes_in_place(napi_env env, napi_callback_info info) {
  std::size_t argc = 1;
  napi_value arg = nullptr;
  bool in_place = false;
  std::uint32_t id = 0;
  if (napi_get_cb_info(env, info, &argc, &arg, nullptr, nullptr) == napi_ok &&
      napi_get_value_uint32(env, arg, &id) == napi_ok) {
    auto found = pending().find(id);
    in_place = found != pending().end() && found->second->direct && found->second->into.size != 0;
  }
  napi_value result = nullptr;
  napi_get_boolean(env, in_place, &result);
  return result;
}

constexpr napi_property_descriptor kFunctions[] = {
    method<decode_buffer_async>("decodeBufferAsync", napi_default),
    method<decode_path_async>("decodePathAsync", napi_default),
    method<decode_frames_async>("decodeFramesAsync", napi_default),
    method<decode_frame_async>("decodeFrameAsync", napi_default),
    method<decode_frame_into_async>("decodeFrameIntoAsync", napi_default),
    method<compose_open_async>("composeOpenAsync", napi_default),
    method<compose_check_into_async>("composeCheckIntoAsync", napi_default),
    method<compose_step_async>("composeStepAsync", napi_default),
    method<compose_close_async>("composeCloseAsync", napi_default),
    method<check_options>("checkOptions", napi_default),
    method<cancel>("cancel", napi_default),
    method<writes_in_place>("writesInPlace", napi_default),
};

}  // namespace

std::span<const napi_property_descriptor> async_functions() noexcept { return kFunctions; }

}  // namespace quickgif::binding
