// The functions of quickgif/promises that decode. Each one checks its
// arguments and takes what it needs from JavaScript on this thread: the
// input's bytes copied, a record's fields as an immutable snapshot (streams
// and tables are shared, not copied), the Buffers it will fill made but left
// unwritten. The parse, the file read and the expansion then run on the
// libuv thread pool, reading nothing that JavaScript can reach, and the
// promise is settled back here (async_job.h).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <utility>

#include "async_job.h"
#include "native_memory.h"
#include "quickgif/plan.h"
#include "async_targets.h"
#include "convert.h"
#include "decode_options.h"
#include "host_limits.h"
#include "input.h"
#include "quickgif/texts.h"
#include "pixels.h"
#include "registry.h"
#include "values.h"

namespace quickgif::binding {

namespace {

// decodeBuffer and decodePath: the file parsed on the pool, or, spread over
// several works (`parallelism` > 1), its images taken piece by piece from
// the plan that the first work makes.
class DecodeJob final : public Job {
 public:
  DecodeJob(napi_env env, const DecodeLimits& limits, std::uint32_t works) noexcept : Job(env), limits_(limits) {
    parallelism = works;
  }
  ~DecodeJob() override { give_staging(std::exchange(staging, Staging{})); }

  struct Free {
    void operator()(std::uint8_t* p) const noexcept { std::free(p); }
  };
  // What the pool reads: a copy of the Buffer (in `bytes` or `staging`), or
  // the file at `path`.
  std::unique_ptr<std::uint8_t, Free> bytes;
  Staging staging;
  std::size_t size = 0;
  std::optional<std::string> path;

  void execute() override {
    if (path) {
      auto read = read_file(*path);
      if (!read) {
        error = std::move(read.error());
        return;
      }
      file_.emplace(std::move(*read));
    }
    // Spread, a file worth it is left to the plan, whose pieces the next
    // step's works take.
    const std::span<const std::uint8_t> in = input();
    auto [plan, decoded] = parallelism > 1 ? DecodePlan::start(in, limits_)
                                           : DecodePlan::Start{nullptr, decode_file(in.data(), in.size(), limits_)};
    if ((plan_ = std::move(plan))) return;
    bytes.reset();
    file_.reset();
    keep(std::move(decoded));
  }

  // A work of the spread: takes pieces until none is left or the call is
  // abandoned. The work that leaves the pieces last assembles the Gif, and
  // sees every other work's writes.
  void share() noexcept override {
    take_shares(plan_->pieces(), [this](std::size_t p) { plan_->run(p); });
    if (running.fetch_sub(1, std::memory_order_acq_rel) != 1 || stop.load(std::memory_order_relaxed)) return;
    // The last to leave, alone from here on.
    try {
      keep(plan_->assemble_file());
    } catch (...) {
      error = out_of_memory();
    }
  }

  Expected<Next> next() override {
    if (!plan_ || decoded_.gif) return Next{};
    // A spread of pieces ends with the Gif assembled.
    if (spread_) return StatusError(napi_generic_failure, texts::kNotCompleted);
    spread_ = true;
    return Next{Next::kSpread, plan_->pieces(), 0};
  }

  Expected<napi_value> result() override {
    auto value = decoded_value(env, std::exchange(decoded_, {}), limits_);
    report_native_memory(env);
    return value;
  }

 private:
  // On a pool thread.
  void keep(DecodedFile decoded) {
    if (!decoded.gif) {
      error = StatusError(std::move(*decoded.error));
      return;
    }
    for (const Frame& frame : decoded.gif->frames) handed_over += static_cast<std::int64_t>(frame.indexStream.size());
    Bytes::hand_over(handed_over);
    decoded_ = std::move(decoded);
  }

  // The bytes that the plan reads.
  std::span<const std::uint8_t> input() const noexcept {
    if (file_) return {file_->data(), file_->size()};
    return {bytes ? bytes.get() : staging.data, size};
  }

  const DecodeLimits limits_;
  std::optional<ReadBuffer> file_;    // a path's bytes
  std::unique_ptr<DecodePlan> plan_;  // made by the first work, when worth spreading
  bool spread_ = false;
  // The Gif, and with `partial` the failure beside its complete frames.
  DecodedFile decoded_;
};

// The expansion of a snapshot's frames with pixels, each into where
// `starts` says: those of the step under way, [first, last), on one work
// (expand_step) or spread over several (share), as the plan groups a file's
// images into pieces.
class ExpandJob : public Job {
 public:
  using Job::Job;

  PixelFrames pixels;                 // the snapshot's frames with pixels, and their places
  std::vector<std::uint8_t*> starts;  // where each frame's RGBA begins
  std::size_t first = 0, last = 0;    // the frames of the step under way
  bool checked = false;               // whether the frames can all be expanded

  Failure take_frames(std::span<const Frame> all) {
    auto taken = PixelFrames::of(all);
    if (!taken) return StatusError(std::move(taken.failure()));
    pixels = std::move(*taken);
    starts.resize(pixels.frames.size() + 1);  // and where the last ends, back to back
    return std::nullopt;
  }

  void share() noexcept override {
    take_shares(last, [this](std::size_t k) {
      if (starts[k] != nullptr) pixels.frames[k].expand_into(starts[k], true);
    });
  }

 protected:
  void expand_step(bool around_cache) const noexcept {
    for (std::size_t k = first; k < last; ++k) {
      if (starts[k] != nullptr) pixels.frames[k].expand_into(starts[k], around_cache);
    }
  }

  // A work for each share of the step's `bytes` worth a hop (`per` bytes),
  // or one work.
  Next spread_of(std::size_t bytes, std::size_t per = 4 * DecodePlan::kPiecePixels) const noexcept {
    const std::size_t shares = std::min(last - first, static_cast<std::size_t>(bytes / per));
    if (parallelism > 1 && shares > 1) return Next{Next::kSpread, shares, first};
    return Next{Next::kWork};
  }
};

// decodeFrames and decodeFrame: the RGBA of frames into Buffers made
// beforehand and left unwritten.
class FramesJob final : public ExpandJob {
 public:
  FramesJob(napi_env env, bool around_cache) noexcept : ExpandJob(env), around_cache_(around_cache) {}

  std::size_t length = 0;
  std::size_t begin = 0, end = 0;     // the places of the step under way

  void execute() override {
    if (!checked) {
      // Before any Buffer is made, as the synchronous call checks; a check
      // of each frame's table, millions of times over, is no work for the
      // main thread.
      error = check_sizes(pixels.frames);
      checked = true;
      if (error) return;
    }
    expand_step(around_cache_);
  }

  Expected<Next> next() override {
    if (end >= length) return Next{};
    QUICKGIF_TRY(next_step());
    return spread_of(step_bytes_);
  }

 private:
  Failure next_step();

  const bool around_cache_;     // written around the cache, as decodeFrames writes
  std::size_t step_bytes_ = 0;  // the bytes that the step's frames expand to
};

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

Failure FramesJob::next_step() {
  napi_value array = nullptr;
  QUICKGIF_NAPI(napi_get_reference_value(env, made, &array), texts::kNoBuffer);
  HandleScope scope(env);
  begin = end;
  first = last;
  std::size_t cost = 0;
  std::size_t made = 0;
  step_bytes_ = 0;
  // A spread step holds as many bytes as the works it feeds take alone, and
  // no more Buffers than one work's step: each costs the main thread the same
  // whatever its size. At most 16 works' worth (64 MB): a larger step would
  // hold the event loop for several milliseconds at a time while it makes
  // the Buffers.
  const std::size_t step_cost = kBytesPerStep * std::min<std::size_t>(parallelism, 16);
  while (end < length && (end == begin || (cost < step_cost && made * kBytesPerBuffer < kBytesPerStep))) {
    // A frame without pixels, left out of `pixels`, gets an empty Buffer.
    const bool with_pixels = last < pixels.frames.size() && pixels.places[last] == end;
    const std::size_t size = with_pixels ? pixels.frames[last].rgba_size() : 0;
    std::uint8_t* unused = nullptr;
    QUICKGIF_LET(buffer, unwritten_buffer(env, size, with_pixels ? starts[last++] : unused));
    if (const napi_status set = napi_set_element(env, array, static_cast<std::uint32_t>(end), buffer);
        set != napi_ok) {
      return element_not_set(set, end);
    }
    cost += size + kBytesPerBuffer;
    step_bytes_ += size;
    ++made;
    ++end;
  }
  return std::nullopt;
}

// decodeFrameInto and decodeFramesInto: one frame's RGBA, or every frame's
// back to back, into the caller's block. The frames are checked before
// anything is written: at the call when they are few, else on the first
// work, as FramesJob checks them. Shared memory whose frames are checked is
// written by a spread from the start; otherwise the first work checks them
// and makes the staging block of a target that is not shared, and writes the
// frames itself or leaves them to a spread.
class IntoJob final : public ExpandJob {
  // A work for each 4 MB at most: memory that the caller reuses is written
  // fast, and a pool thread woken costs about what writing a megabyte or two
  // does (gifplayer-muybridge.gif, 18 MB: 0.39 ms on 4 works, 0.58 on 15).
  static constexpr std::size_t kBytesPerWork = std::size_t(4) << 20;

 public:
  // decodeFrameInto writes its one frame as frame.decodeInto does, in the
  // cache; decodeFramesInto around it, as decodeFrames does.
  IntoJob(napi_env env, const char* name, bool around_cache) noexcept
      : ExpandJob(env), name_(name), around_cache_(around_cache) {}

  // On the main thread, once the target is held: a spread at once when
  // nothing is left for a first work to do.
  void place() noexcept {
    last = pixels.frames.size();
    if (!checked || !target.direct || spread().what != Next::kSpread) return;
    aim(target.into.data);
    opening_ = spread();
    first = last;  // once the spread is done, nothing more
  }

  Next opening() const noexcept override { return opening_; }
  const char* name() const noexcept { return name_; }

  void execute() override {
    if (!checked) {
      if (auto failed = expansion_error(pixels.frames)) {
        error = StatusError(std::move(*failed));
        return;
      }
      checked = true;
    }
    std::uint8_t* out = target.out();
    if (out == nullptr && target.into.size != 0) {
      error = out_of_memory();
      return;
    }
    aim(out);
    if (spread().what == Next::kWork) {
      expand_step(around_cache_);
      first = last;
    }
  }

  Expected<Next> next() override {
    if (first == last) return Next{};
    const Next next = spread();
    first = last;  // once the spread is done, nothing more
    return next;
  }

  Expected<napi_value> result() override {
    // A staged write lands now, in the target as it is now.
    QUICKGIF_TRY(target.land(name_, target.staging.data));
    // decodeFramesInto resolves with the offsets, decodeFrameInto with the bytes written.
    if (made != nullptr) return Job::result();
    return number(env, static_cast<double>(target.into.size));
  }

 private:
  Next spread() const noexcept { return spread_of(target.into.size, kBytesPerWork); }
  void aim(std::uint8_t* out) noexcept { back_to_back(pixels.frames, out, starts.data()); }

  const char* const name_;
  const bool around_cache_;
  Next opening_{Next::kWork};
};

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

// A call of decodeBufferAsync or decodePathAsync (input, the options'
// record, parallelism, callback): the parallelism and then the limits read,
// in that order, and a job that holds both.
struct Started {
  Call call;
  std::unique_ptr<DecodeJob> job;
};

Expected<Started> decode_call(napi_env env, napi_callback_info info) {
  QUICKGIF_LET(call, read_call(env, info, 3));
  QUICKGIF_LET(parallelism, parallelism_of(env, call.args[2]));
  QUICKGIF_LET(limits, limits_from_record(env, call.args[1]));
  return Started{call, std::make_unique<DecodeJob>(env, limits, parallelism)};
}

// decodeBufferAsync(buffer, options, parallelism, callback) -> id
Expected<napi_value> decode_buffer_async(napi_env env, napi_callback_info info) {
  QUICKGIF_LET(started, decode_call(env, info));
  auto& [call, job] = started;
  QUICKGIF_LET(input, buffer_input(env, call.args[0]));
  // A copy in any case: JavaScript may write the Buffer while the pool reads.
  // A small Buffer has been copied already; a large one is read in place by
  // the synchronous call, so it is copied here.
  if (!input.copy.empty()) {
    job->bytes.reset(input.copy.release());
  } else if (input.size != 0) {
    // Into memory an earlier call copied its input to, when there is some:
    // fresh memory is faulted in page by page by this copy, on this thread,
    // which servers keep busy with many calls.
    job->staging = take_staging(input.size);
    if (!fill_staging(job->staging, input.size)) return out_of_memory();
    std::memcpy(job->staging.data, input.data, input.size);
  }
  job->size = input.size;
  return start(std::move(job), call.callback);
}

// decodePathAsync(path, options, parallelism, callback) -> id
Expected<napi_value> decode_path_async(napi_env env, napi_callback_info info) {
  QUICKGIF_LET(started, decode_call(env, info));
  QUICKGIF_LET(path, text_from_js(env, started.call.args[0]));
  started.job->path = std::move(path);
  return start(std::move(started.job), started.call.callback);
}

// decodeFramesAsync(gif, parallelism, callback) -> id
Expected<napi_value> decode_frames_async(napi_env env, napi_callback_info info) {
  QUICKGIF_LET(call, read_call(env, info, 2));
  QUICKGIF_LET(parallelism, parallelism_of(env, call.args[1]));
  QUICKGIF_LET(gif, unwrap_instance<Gif>(env, call.args[0]));
  auto job = std::make_unique<FramesJob>(env, true);
  job->parallelism = parallelism;
  job->length = gif->frames.size();
  QUICKGIF_TRY(job->take_frames(gif->frames));
  if (job->length > kMaxArrayLength) return array_too_long(job->length);
  // Grown a step at a time: made at its full length at once, the Array of
  // millions of frames took tens of milliseconds here.
  napi_value array = nullptr;
  QUICKGIF_NAPI(napi_create_array(env, &array), texts::kNoArray);
  QUICKGIF_NAPI(napi_create_reference(env, array, 1, &job->made), texts::kNoArray);
  // The first work on the pool checks the frames; the Buffers come after.
  return start(std::move(job), call.callback);
}

// decodeFrameAsync(frame, callback) -> id
Expected<napi_value> decode_frame_async(napi_env env, napi_callback_info info) {
  QUICKGIF_LET(call, read_call(env, info, 1));
  QUICKGIF_LET(frame, unwrap_instance<Frame>(env, call.args[0]));
  auto job = std::make_unique<FramesJob>(env, false);
  job->pixels.frames.push_back(*frame);
  job->length = job->end = job->last = 1;
  QUICKGIF_TRY(check_sizes(job->pixels.frames));
  job->checked = true;
  job->starts.resize(1);
  QUICKGIF_LET(buffer, unwritten_buffer(env, frame->rgba_size(), job->starts[0]));
  QUICKGIF_NAPI(napi_create_reference(env, buffer, 1, &job->made), texts::kNoBuffer);
  return start(std::move(job), call.callback);
}

// The last steps of a call that writes the caller's block: the target held,
// and the job started.
Expected<napi_value> start_into(std::unique_ptr<IntoJob> job, const Call& call, const TargetBytes& into) {
  QUICKGIF_TRY(job->target.hold(job->env, call.args[1], into, job->name()));
  job->place();
  return start(std::move(job), call.callback);
}

// decodeFrameIntoAsync(frame, target, offset, callback) -> id. The target is
// checked as decodeInto checks it, right before the work is queued, with
// nothing of the caller's in between; lib/promises.js gives a
// SharedArrayBuffer as a Uint8Array over it.
Expected<napi_value> decode_frame_into_async(napi_env env, napi_callback_info info) {
  QUICKGIF_LET(call, read_call(env, info, 3));
  QUICKGIF_LET(frame, unwrap_instance<Frame>(env, call.args[0]));
  QUICKGIF_LET(into, frame_target_of(env, *frame, call.args[1], call.args[2], "decodeFrameInto"));
  if (!into.shared && !memory_can_hold(into.size)) return out_of_memory();
  auto job = std::make_unique<IntoJob>(env, "decodeFrameInto", false);
  QUICKGIF_TRY(job->take_frames({frame, 1}));
  job->checked = true;  // as frame_target_of checked it
  return start_into(std::move(job), call, into);
}

// decodeFramesIntoAsync(gif, target, offset, parallelism, callback) -> id.
// As decodeFrameIntoAsync: the target is checked last, right before the
// work is queued.
Expected<napi_value> decode_frames_into_async(napi_env env, napi_callback_info info) {
  QUICKGIF_LET(call, read_call(env, info, 4));
  QUICKGIF_LET(parallelism, parallelism_of(env, call.args[3]));
  QUICKGIF_LET(gif, unwrap_instance<Gif>(env, call.args[0]));
  auto job = std::make_unique<IntoJob>(env, "decodeFramesInto", true);
  job->parallelism = parallelism;
  QUICKGIF_TRY(job->take_frames(gif->frames));
  QUICKGIF_LET(into, frames_target_of(env, *gif, call.args[1], call.args[2], "decodeFramesInto", "options."));
  if (!into.shared && !memory_can_hold(into.size)) return out_of_memory();
  QUICKGIF_LET(offsets, frame_offsets(env, gif->frames, into.offset));
  QUICKGIF_NAPI(napi_create_reference(env, offsets, 1, &job->made), texts::kNoQueue);
  // A few frames are checked here, at about a microsecond for ten: less
  // than the hop to the pool and back that checking them there takes.
  constexpr std::size_t kCheckedAtCall = 1024;
  if (job->pixels.frames.size() <= kCheckedAtCall) {
    if (auto error = expansion_error(job->pixels.frames)) return StatusError(std::move(*error));
    job->checked = true;
  }
  return start_into(std::move(job), call, into);
}

// framesByteLength(gif): the bytes that every frame's RGBA takes, back to
// back, without expanding or copying anything.
Expected<napi_value> frames_byte_length(napi_env env, napi_callback_info info) {
  std::size_t argc = 1;
  napi_value arg = nullptr;
  QUICKGIF_NAPI(napi_get_cb_info(env, info, &argc, &arg, nullptr, nullptr), texts::kNoCallInfo);
  QUICKGIF_LET(gif, unwrap_instance<Gif>(env, arg));
  return number(env, static_cast<double>(gif->rgba_size()));
}

// cancel(id): no further step of the call starts; true when its work had
// not started and now never will.
// writesInPlace(id): whether the call in flight writes the caller's shared
// memory from the pool thread, so that it may be writing it now: such a call
// is rejected only once it calls back, nothing being written after.
// Both are false for an id that no call in flight has.
bool writes_now(Job& job) noexcept { return job.writes_in_place(); }

template <bool (*Ask)(Job&) noexcept>
Expected<napi_value> about_call(napi_env env, napi_callback_info info) {
  std::size_t argc = 1;
  napi_value arg = nullptr, result = nullptr;
  std::uint32_t id = 0;
  Job* job = nullptr;
  if (napi_get_cb_info(env, info, &argc, &arg, nullptr, nullptr) == napi_ok &&
      napi_get_value_uint32(env, arg, &id) == napi_ok) {
    job = job_in_flight(id);
  }
  napi_get_boolean(env, job != nullptr && Ask(*job), &result);
  return result;
}

constexpr napi_property_descriptor kFunctions[] = {
    method<decode_buffer_async>("decodeBufferAsync", napi_default),
    method<decode_path_async>("decodePathAsync", napi_default),
    method<decode_frames_async>("decodeFramesAsync", napi_default),
    method<decode_frame_async>("decodeFrameAsync", napi_default),
    method<decode_frame_into_async>("decodeFrameIntoAsync", napi_default),
    method<decode_frames_into_async>("decodeFramesIntoAsync", napi_default),
    method<frames_byte_length>("framesByteLength", napi_default),
    method<about_call<cancel_job>>("cancel", napi_default),
    method<about_call<writes_now>>("writesInPlace", napi_default),
};

}  // namespace

std::span<const napi_property_descriptor> async_functions() noexcept { return kFunctions; }

}  // namespace quickgif::binding
