// The functions of quickgif/promises that decode. Each one checks its
// arguments and takes what it needs from JavaScript on this thread: the
// input's bytes copied, a record's fields as an immutable snapshot (streams
// and tables are shared, not copied), the Buffers it will fill made but left
// unwritten. The parse, the file read and the expansion then run on the
// libuv thread pool, reading nothing that JavaScript can reach, and the
// promise is settled back here (async_job.h).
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
#include <cmath>
#include <cstring>
#include <memory>
#include <utility>

#include "async_job.h"
#include "async_targets.h"
#include "convert.h"
#include "decode_options.h"
#include "host_limits.h"
#include "input.h"
#include "quickgif/texts.h"
#include "pixels.h"
#include "registry.h"

namespace quickgif::binding {

namespace {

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
  std::unique_ptr<Job> job;
};

Expected<Started> decode_call(napi_env env, napi_callback_info info, Kind kind) {
  auto call = read_call(env, info, 3);
  if (!call) return std::move(call.error());
  auto parallelism = parallelism_of(env, call->args[2]);
  if (!parallelism) return std::move(parallelism.error());
  auto limits = limits_from_record(env, call->args[1]);
  if (!limits) return std::move(limits.error());
  auto job = std::make_unique<Job>(env, kind);
  job->limits = *limits;
  job->parallelism = *parallelism;
  return Started{*call, std::move(job)};
}

// A call of one frame (frame, ..., callback): the frame's fields as they are
// now, in a job of its own.
Expected<Started> frame_call(napi_env env, napi_callback_info info, std::size_t count, Kind kind) {
  auto call = read_call(env, info, count);
  if (!call) return std::move(call.error());
  auto frame = unwrap_instance<Frame>(env, call->args[0]);
  if (!frame) return std::move(frame.error());
  auto job = std::make_unique<Job>(env, kind);
  job->frames.push_back(**frame);
  job->length = job->end = job->last = 1;
  return Started{*call, std::move(job)};
}

// decodeBufferAsync(buffer, options, parallelism, callback) -> id
napi_value decode_buffer_async(napi_env env, napi_callback_info info) {
  auto started = decode_call(env, info, Kind::kBuffer);
  if (!started) return throw_status_error(env, std::move(started.error()));
  auto& [call, job] = *started;
  auto input = buffer_input(env, call.args[0]);
  if (!input) return throw_status_error(env, std::move(input.error()));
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
  return start(std::move(job), call.callback);
}

// decodePathAsync(path, options, parallelism, callback) -> id
napi_value decode_path_async(napi_env env, napi_callback_info info) {
  auto started = decode_call(env, info, Kind::kPath);
  if (!started) return throw_status_error(env, std::move(started.error()));
  auto& [call, job] = *started;
  auto path = text_from_js(env, call.args[0]);
  if (!path) return throw_status_error(env, std::move(path.error()));
  job->path = std::move(*path);
  return start(std::move(job), call.callback);
}

// decodeFramesAsync(gif, parallelism, callback) -> id
napi_value decode_frames_async(napi_env env, napi_callback_info info) {
  auto call = read_call(env, info, 2);
  if (!call) return throw_status_error(env, std::move(call.error()));
  auto parallelism = parallelism_of(env, call->args[1]);
  if (!parallelism) return throw_status_error(env, std::move(parallelism.error()));
  auto gif = unwrap_instance<Gif>(env, call->args[0]);
  if (!gif) return throw_status_error(env, std::move(gif.error()));
  auto job = std::make_unique<Job>(env, Kind::kFrames);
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
  return start(std::move(job), call->callback);
}

// decodeFrameAsync(frame, callback) -> id
napi_value decode_frame_async(napi_env env, napi_callback_info info) {
  auto started = frame_call(env, info, 1, Kind::kFrame);
  if (!started) return throw_status_error(env, std::move(started.error()));
  auto& [call, job] = *started;
  if (auto failed = check_sizes(job->frames)) return throw_status_error(env, std::move(*failed));
  job->checked = true;
  job->starts.resize(1);
  auto buffer = unwritten_buffer(env, job->frames[0], job->starts[0]);
  if (!buffer) return throw_status_error(env, std::move(buffer.error()));
  if (auto failed = check(napi_create_reference(env, *buffer, 1, &job->buffers), texts::kNoBuffer)) {
    return throw_status_error(env, std::move(*failed));
  }
  return start(std::move(job), call.callback);
}

// decodeFrameIntoAsync(frame, target, offset, callback) -> id. The target is
// checked as decodeInto checks it, right before the work is queued, with
// nothing of the caller's in between; lib/promises.js gives a
// SharedArrayBuffer as a Uint8Array over it.
napi_value decode_frame_into_async(napi_env env, napi_callback_info info) {
  auto started = frame_call(env, info, 3, Kind::kInto);
  if (!started) return throw_status_error(env, std::move(started.error()));
  auto& [call, job] = *started;
  auto into = frame_target_of(env, job->frames[0], call.args[1], call.args[2], "decodeFrameInto");
  if (!into) return throw_status_error(env, std::move(into.error()));
  if (!into->shared && !memory_can_hold(into->size)) return throw_status_error(env, out_of_memory());
  job->checked = true;
  if (auto failed = job->hold_target(call.args[1], *into, "decodeFrameInto")) {
    return throw_status_error(env, std::move(*failed));
  }
  return start(std::move(job), call.callback);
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

// The call that `info`'s one argument names, while it is in flight.
Job* named_job(napi_env env, napi_callback_info info) {
  std::size_t argc = 1;
  napi_value arg = nullptr;
  std::uint32_t id = 0;
  if (napi_get_cb_info(env, info, &argc, &arg, nullptr, nullptr) != napi_ok ||
      napi_get_value_uint32(env, arg, &id) != napi_ok) {
    return nullptr;
  }
  return job_in_flight(id);
}

// cancel(id): no further step of the call starts; true when its work had
// not started and now never will.
napi_value cancel(napi_env env, napi_callback_info info) {
  Job* job = named_job(env, info);
  napi_value result = nullptr;
  napi_get_boolean(env, job != nullptr && cancel_job(*job), &result);
  return result;
}

// writesInPlace(id): whether the call in flight writes the caller's shared
// memory from the pool thread, so that it may be writing it now: such a call
// is rejected only once it calls back, nothing being written after.
napi_value writes_in_place(napi_env env, napi_callback_info info) {
  const Job* job = named_job(env, info);
  napi_value result = nullptr;
  napi_get_boolean(env, job != nullptr && job->direct && job->into.size != 0, &result);
  return result;
}

constexpr napi_property_descriptor kFunctions[] = {
    method<decode_buffer_async>("decodeBufferAsync", napi_default),
    method<decode_path_async>("decodePathAsync", napi_default),
    method<decode_frames_async>("decodeFramesAsync", napi_default),
    method<decode_frame_async>("decodeFrameAsync", napi_default),
    method<decode_frame_into_async>("decodeFrameIntoAsync", napi_default),
    method<check_options>("checkOptions", napi_default),
    method<cancel>("cancel", napi_default),
    method<writes_in_place>("writesInPlace", napi_default),
};

}  // namespace

std::span<const napi_property_descriptor> async_functions() noexcept { return kFunctions; }

}  // namespace quickgif::binding
