// One file's images spread over the libuv pool (quickgif/plan.h), for
// quickgif/promises to call where it decodes a Buffer: decodeBufferSpread.
//
// The steps of one call, each on the pool unless said otherwise:
//   1. the scan (DecodePlan::make), which also decides every limit: a file
//      over one fails here, before anything else is queued; a file of one
//      piece is assembled right there, on this one thread, as today;
//   2. back on the main thread, up to `parallelism` works are queued, no
//      more than there are pieces: each takes pieces from a shared counter
//      until none is left, so that the call never holds more pool threads
//      than it was given, and a piece costs no queueing of its own;
//   3. the work that finishes its last piece after all the others assembles
//      the Gif in file order, still on the pool;
//   4. once every work has completed, the main thread makes the Gif
//      instance and calls back (error, gif).
// No Node-API call is made off the main thread, and the pool reads only the
// call's own copy of the bytes.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "decode_options.h"
#include "input.h"
#include "messages.h"
#include "quickgif/plan.h"
#include "registry.h"

namespace quickgif::binding {

namespace {

struct Spread {
  struct Free {
    void operator()(std::uint8_t* p) const noexcept { std::free(p); }
  };
  std::unique_ptr<std::uint8_t, Free> bytes;
  std::size_t size = 0;
  DecodeLimits limits;
  std::uint32_t parallelism = 1;
  napi_ref callback = nullptr;

  std::unique_ptr<DecodePlan> plan;
  std::vector<napi_async_work> works;  // of step 2
  std::size_t completed = 0;           // of them, on the main thread
  std::atomic<std::size_t> next{0};    // the next piece to take
  std::atomic<std::size_t> running{0}; // works of step 2 still taking pieces

  std::optional<Result<Gif>> result;   // set once, by the thread that assembles
  std::int64_t handed_over = 0;        // bytes of its streams, counted on no thread
  std::optional<StatusError> error;    // of the main thread's own steps
};

StatusError out_of_memory() { return StatusError(napi_generic_failure, messages::kOutOfMemory); }

// On the pool: the Gif's streams are counted by the main thread from here on.
void keep(Spread& s, Result<Gif> decoded) {
  if (decoded) {
    for (const Frame& frame : decoded->frames) s.handed_over += static_cast<std::int64_t>(frame.indexStream.size());
    Bytes::hand_over(s.handed_over);
  }
  s.result.emplace(std::move(decoded));
}

void finish(napi_env env, std::unique_ptr<Spread> s) {
  if (s->handed_over != 0) Bytes::take_over(std::exchange(s->handed_over, 0));
  napi_value callback = nullptr;
  napi_value null = nullptr;
  napi_value undefined = nullptr;
  napi_value args[2] = {nullptr, nullptr};
  if (napi_get_reference_value(env, s->callback, &callback) == napi_ok && callback != nullptr &&
      napi_get_null(env, &null) == napi_ok && napi_get_undefined(env, &undefined) == napi_ok) {
    std::optional<StatusError> error = std::move(s->error);
    if (!error && !s->result) error = StatusError(napi_generic_failure, "The operation did not complete");
    if (!error && !s->result->ok()) error = StatusError(napi_generic_failure, std::move(s->result->error()));
    if (!error) {
      Gif gif = std::move(s->result->value());
      s->result.reset();
      auto value = create_class_instance(env, std::move(gif), s->limits);
      if (value) {
        args[0] = null;
        args[1] = *value;
      } else {
        error = std::move(value.error());
      }
    }
    if (error) {
      args[0] = error_value(env, *error);
      args[1] = undefined;
    }
    napi_value ignored = nullptr;
    if (args[0] != nullptr) napi_call_function(env, undefined, callback, 2, args, &ignored);
  }
  napi_delete_reference(env, s->callback);
  s.reset();  // what the plan still holds is freed on the thread that counts it
  report_native_memory(env);
}

Failure queue_work(napi_env env, Spread& s, napi_async_execute_callback execute, napi_async_complete_callback complete,
                   napi_async_work& work) {
  napi_value name = nullptr;
  if (auto failed = check(napi_create_string_utf8(env, "quickgif", NAPI_AUTO_LENGTH, &name), "Failed to queue work")) {
    return failed;
  }
  if (auto failed = check(napi_create_async_work(env, nullptr, name, execute, complete, &s, &work),
                          "Failed to queue work")) {
    return failed;
  }
  if (auto failed = check(napi_queue_async_work(env, work), "Failed to queue work")) {
    napi_delete_async_work(env, std::exchange(work, nullptr));
    return failed;
  }
  return std::nullopt;
}

// Step 2 and 3, on a pool thread.
void take_pieces(napi_env, void* data) noexcept {
  Spread& s = *static_cast<Spread*>(data);
  const std::size_t pieces = s.plan->pieces();
  for (std::size_t p; (p = s.next.fetch_add(1, std::memory_order_relaxed)) < pieces;) s.plan->run(p);
  // The last to leave sees every other run's writes.
  if (s.running.fetch_sub(1, std::memory_order_acq_rel) == 1) keep(s, s.plan->assemble());
}

// Step 4, on the main thread, once per work of step 2.
void piece_work_done(napi_env env, napi_status status, void* data) noexcept {
  Spread* raw = static_cast<Spread*>(data);
  if (status != napi_ok && !raw->error) raw->error = StatusError(status, "The operation did not complete");
  if (++raw->completed < raw->works.size()) return;
  std::unique_ptr<Spread> s(raw);
  for (napi_async_work& work : s->works) napi_delete_async_work(env, std::exchange(work, nullptr));
  finish(env, std::move(s));
}

// Step 1, on a pool thread.
void scan(napi_env, void* data) noexcept {
  Spread& s = *static_cast<Spread*>(data);
  auto plan = DecodePlan::make({s.bytes.get(), s.size}, s.limits);
  if (!plan) return keep(s, std::move(plan.failure()));
  s.plan = std::move(*plan);
  if (!s.plan->worth_spreading() || s.parallelism == 1) keep(s, s.plan->assemble());
}

// After step 1, on the main thread: step 2, or the end.
void scanned(napi_env env, napi_status status, void* data) noexcept {
  std::unique_ptr<Spread> s(static_cast<Spread*>(data));
  napi_delete_async_work(env, std::exchange(s->works[0], nullptr));
  if (status != napi_ok) s->error = StatusError(status, "The operation did not complete");
  if (s->error || s->result) return finish(env, std::move(s));
  const std::size_t count = std::min<std::size_t>(s->parallelism, s->plan->pieces());
  s->running.store(count, std::memory_order_relaxed);
  s->works.assign(count, nullptr);
  for (std::size_t k = 0; k < count; ++k) {
    if (auto failed = queue_work(env, *s, &take_pieces, &piece_work_done, s->works[k])) {
      // The works queued take every piece between them; the call fails
      // once they are done, or now when there are none.
      s->error = std::move(*failed);
      s->works.resize(k);
      s->running.fetch_sub(count - k, std::memory_order_acq_rel);
      if (k == 0) return finish(env, std::move(s));
      break;
    }
  }
  s.release();  // the works own it now; the last to complete frees it
}

// decodeBufferSpread(buffer, options, parallelism, callback): calls back
// (error) or (null, gif), as decodeBufferAsync does.
napi_value decode_buffer_spread(napi_env env, napi_callback_info info) {
  std::size_t argc = 4;
  napi_value argv[4] = {nullptr, nullptr, nullptr, nullptr};
  if (auto failed = check(napi_get_cb_info(env, info, &argc, argv, nullptr, nullptr), messages::kNoCallInfo)) {
    return throw_status_error(env, std::move(*failed));
  }
  napi_valuetype type = napi_undefined;
  if (napi_typeof(env, argv[3], &type) != napi_ok || type != napi_function) {
    return throw_status_error(env, StatusError(napi_function_expected, "The last argument must be a function"));
  }
  auto limits = limits_from_options(env, argv[1], DecodeLimits{kDefaultAsyncMaxPixels});
  if (!limits) return throw_status_error(env, std::move(limits.error()));
  std::uint32_t parallelism = 0;
  if (napi_typeof(env, argv[2], &type) != napi_ok || type != napi_number ||
      napi_get_value_uint32(env, argv[2], &parallelism) != napi_ok || parallelism == 0) {
    return throw_status_error(env, StatusError(napi_invalid_arg, "parallelism must be a positive integer"));
  }
  double exact = 0;
  if (napi_get_value_double(env, argv[2], &exact) != napi_ok || exact != parallelism) {
    return throw_status_error(env, StatusError(napi_invalid_arg, "parallelism must be a positive integer"));
  }
  auto input = buffer_input(env, argv[0]);
  if (!input) return throw_status_error(env, std::move(input.error()));
  auto s = std::make_unique<Spread>();
  s->limits = *limits;
  s->parallelism = parallelism;
  // A copy in any case: JavaScript may write the Buffer while the pool reads.
  if (!input->copy.empty()) {
    s->bytes.reset(input->copy.release());
  } else if (input->size != 0) {
    s->bytes.reset(static_cast<std::uint8_t*>(std::malloc(input->size)));
    if (!s->bytes) return throw_status_error(env, out_of_memory());
    std::memcpy(s->bytes.get(), input->data, input->size);
  }
  s->size = input->size;
  s->works.assign(1, nullptr);
  Failure failed = check(napi_create_reference(env, argv[3], 1, &s->callback), "Failed to queue work");
  if (!failed) failed = queue_work(env, *s, &scan, &scanned, s->works[0]);
  if (failed) {
    if (s->callback != nullptr) napi_delete_reference(env, s->callback);
    return throw_status_error(env, std::move(*failed));
  }
  s.release();  // the scan's completion owns it now
  napi_value undefined = nullptr;
  napi_get_undefined(env, &undefined);
  return undefined;
}

constexpr napi_property_descriptor kFunctions[] = {
    method<decode_buffer_spread>("decodeBufferSpread", napi_default),
};

}  // namespace

std::span<const napi_property_descriptor> parallel_functions() noexcept { return kFunctions; }

}  // namespace quickgif::binding
