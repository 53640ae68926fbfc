// A call of quickgif/promises in flight: what it holds of JavaScript's, what
// its works on the libuv thread pool read and write, and how it ends.
//
// A job is made by its entry point (async_functions.cc, async_compose.cc),
// which takes from JavaScript on the main thread everything the pool will
// read; start() queues its first work. From then on the job belongs to the
// works in flight, and the last of them ends it: the job calls back once,
// through succeed() or fail(), and its destructor lets go of everything it
// holds (references, the caller's claimed bytes, staging memory, the
// composition it steps), whichever way the call ends, before or after it
// started.
#pragma once

#include <node_api.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "async_targets.h"
#include "compose_screen.h"
#include "decode_options.h"
#include "input.h"
#include "quickgif/compose.h"
#include "quickgif/gif.h"
#include "quickgif/plan.h"
#include "status_error.h"

namespace quickgif::binding {

enum class Kind { kBuffer, kPath, kFrames, kFrame, kInto, kCompose };

class Job {
 public:
  Job(napi_env env, Kind kind) noexcept : env(env), kind(kind) {}
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;
  // Lets go of whatever the call still holds of JavaScript's and of the
  // caller's, on the main thread.
  ~Job();

  // The two ways a call ends: calls back (null, value), or (error).
  void succeed(napi_value value) const;
  void fail(StatusError error) const;

  // No longer in flight: cancel(id) finds it no more, and its target is
  // free for the next call, before anyone hears that this one is over.
  void leave() noexcept;

  // Claims the target's bytes for the job and references the target, last
  // before the job starts: nothing after this can fail but the start itself.
  Failure hold_target(napi_value target, const TargetBytes& into, std::string_view name);

  const napi_env env;
  const Kind kind;
  std::uint32_t id = 0;  // 0 until start() has queued it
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
  Player* player = nullptr;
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

// The arguments every function takes: up to three, and the callback last.
struct Call {
  napi_value args[3] = {nullptr, nullptr, nullptr};
  napi_value callback = nullptr;
};
Expected<Call> read_call(napi_env env, napi_callback_info info, std::size_t count);

// Queues the job's first work and returns its id; its callback is called
// once, when it is done. The id is taken last, after everything that can run
// JavaScript (an options getter may start calls of its own). On failure the
// job is gone and the error is thrown.
napi_value start(std::unique_ptr<Job> job, napi_value callback);

// The call of this thread's environment with that id, while it is in flight.
Job* job_in_flight(std::uint32_t id) noexcept;

// cancel(id): no further step of the call starts; true when a work of it had
// not started and now never will.
bool cancel_job(Job& job) noexcept;

StatusError out_of_memory();

}  // namespace quickgif::binding
