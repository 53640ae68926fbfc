#include "async_job.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <utility>

#include "convert.h"
#include "quickgif/texts.h"
#include "pixels.h"
#include "registry.h"

namespace quickgif::binding {

namespace {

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
        Player& player = *job.player;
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
void call_back(const Job& job, napi_value error, napi_value value) {
  const napi_env env = job.env;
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

// What the call gives, or why it failed.
Expected<napi_value> outcome(Job& job, napi_status status) {
  const napi_env env = job.env;
  // The streams belong to this thread from here on, whatever becomes of them.
  if (job.handed_over != 0) Bytes::take_over(std::exchange(job.handed_over, 0));
  if (status == napi_cancelled) return StatusError(napi_cancelled, texts::kAborted);
  if (job.error) return std::move(*job.error);
  if (status != napi_ok) return StatusError(status, texts::kNotCompleted);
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
      Player& player = *job.player;
      if (!job.index) {
        // After the last screen: what the player holds goes when the job does.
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
  return value;
}


Failure queue(napi_env env, Job& job);
Failure next_step(napi_env env, Job& job);
Failure queue_spread(napi_env env, Job& job, std::size_t count);

// The end of the call: it leaves the calls in flight, calls back once, and
// is gone.
void finish(std::unique_ptr<Job> job, napi_status status) {
  const napi_env env = job->env;
  job->leave();
  if (status == napi_ok && job->abandoned && !job->error) status = napi_cancelled;
  try {
    Expected<napi_value> value = outcome(*job, status);
    if (value) {
      job->succeed(*value);
    } else {
      job->fail(std::move(value.error()));
    }
  } catch (...) {
    job->fail(out_of_memory());
  }
  // Whatever the job still holds (a Gif no promise took, the plan and what
  // it decoded) is freed here, on the thread that counts it.
  job.reset();
  report_native_memory(env);
}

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
  finish(std::unique_ptr<Job>(raw), status);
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

}  // namespace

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

StatusError out_of_memory() { return StatusError(napi_generic_failure, texts::kOutOfMemory); }

Job::~Job() {
  leave();
  if (target != nullptr) napi_delete_reference(env, std::exchange(target, nullptr));
  give_staging(std::exchange(staging, Staging{}));
  if (buffers != nullptr) napi_delete_reference(env, std::exchange(buffers, nullptr));
  if (Player* stepped = std::exchange(player, nullptr)) {
    stepped->busy = false;
    // Closed while the step was in flight: its memory goes now.
    if (stepped->done) stepped->close();
  }
  if (handle != nullptr) napi_delete_reference(env, std::exchange(handle, nullptr));
  if (callback != nullptr) napi_delete_reference(env, std::exchange(callback, nullptr));
}

void Job::leave() noexcept {
  if (auto found = pending().find(id); found != pending().end() && found->second == this) pending().erase(found);
  release_bytes(std::exchange(claimed, nullptr), into.size);
}

void Job::succeed(napi_value value) const { call_back(*this, nullptr, value); }

void Job::fail(StatusError error) const { call_back(*this, error_value(env, std::move(error)), nullptr); }

Failure Job::hold_target(napi_value value, const TargetBytes& bytes, std::string_view name) {
  if (!claim_bytes(bytes.data, bytes.size)) {
    return state_error(env, std::string(name) + ": target overlaps memory that another call in flight writes; wait for "
                                               "that call to settle");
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

napi_value start(std::unique_ptr<Job> job, napi_value callback) {
  const napi_env env = job->env;
  napi_value id = nullptr;
  job->id = fresh_id();
  Failure failed = check(napi_create_uint32(env, job->id, &id), texts::kNoQueue);
  if (!failed) failed = check(napi_create_reference(env, callback, 1, &job->callback), texts::kNoQueue);
  if (!failed) failed = queue(env, *job);
  if (failed) {
    job.reset();
    return throw_status_error(env, std::move(*failed));
  }
  pending().emplace(job->id, job.get());
  job.release();
  return id;
}

Job* job_in_flight(std::uint32_t id) noexcept {
  auto found = pending().find(id);
  return found != pending().end() ? found->second : nullptr;
}

bool cancel_job(Job& job) noexcept {
  job.abandoned = true;
  job.stop.store(true, std::memory_order_relaxed);
  bool cancelled = false;
  if (job.work != nullptr) cancelled = napi_cancel_async_work(job.env, job.work) == napi_ok;
  // Each work of a spread that has not started never will; those running
  // take no further piece.
  for (napi_async_work work : job.spread) cancelled = napi_cancel_async_work(job.env, work) == napi_ok || cancelled;
  // A call that will write nothing more of the target lets it go at once:
  // one whose work never runs, or one that writes staging memory only,
  // which an abandoned call does not copy in.
  if (cancelled || !job.direct) release_bytes(std::exchange(job.claimed, nullptr), job.into.size);
  return cancelled;
}

}  // namespace quickgif::binding
