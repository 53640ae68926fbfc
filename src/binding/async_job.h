// Work on the libuv thread pool, one way for every kind: a call of
// quickgif/promises in flight, and an image of quickgif/stream decompressed.
//
// Each kind of work is a small class over Job. Its entry point takes from
// JavaScript on the main thread everything the pool will read, into the
// job, and start() queues its first work (or, for a job that needs no first
// work, its spread: opening()). From then on the job belongs to the works
// in flight: execute() runs on the pool with no JavaScript; back
// on the main thread, next() may ask for another step (one work, or a spread
// of several taking shares of it, share()); once there is none, result()
// builds the value. The job then calls back once, (null, value) or (error),
// and its destructor lets go of everything it holds (references, the
// caller's claimed bytes, staging memory), whichever way the call ends,
// before or after it started.
//
// Each call returns an id, so that an AbortSignal can cancel work that has
// not started (cancel(id)); once the call settles, its id is forgotten. One
// counter per thread, as for its calls in flight: any number of evaluations
// of the JavaScript side (a test runner's fresh module registry, say) can
// share the addon. The call back settles the promise that JavaScript made:
// unlike a promise made here, a callback can be let go of when the
// environment is ending (a worker terminated mid-call).
#pragma once

#include <node_api.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "async_targets.h"
#include "status_error.h"

namespace quickgif::binding {

class Job {
 public:
  explicit Job(napi_env env) noexcept : env(env) {}
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;
  // Lets go of whatever the job still holds of JavaScript's, on the main
  // thread.
  virtual ~Job();

  // What follows a step: the end, one more work (execute), or a spread over
  // at most `parallelism` works and no more than `count` (share), which take
  // their shares from `next_share`, starting at `first`.
  struct Next {
    enum { kEnd, kWork, kSpread } what = kEnd;
    std::size_t count = 0;
    std::size_t first = 0;
  };

  // The first step that start() queues: one work (execute), or at once a
  // spread, for a job whose entry point has done what a first work would.
  virtual Next opening() const noexcept { return Next{Next::kWork}; }
  // On the pool, with no Node-API call and nothing JavaScript can reach.
  virtual void execute() = 0;
  virtual void share() noexcept {}
  // On the main thread, after a step that ended well and was not abandoned.
  virtual Expected<Next> next() { return Next{}; }
  // The value it calls back with: by default `made`.
  virtual Expected<napi_value> result();
  // The caller's shared memory that the pool may be writing now.
  bool writes_in_place() const noexcept { return target.direct && target.into.size != 0; }
  // The caller's bytes that the job claimed go when nothing more of them
  // will be written: `over` (settled, or cancelled before its work ran), or
  // abandoned while only staging memory is written (an abandoned call does
  // not copy it in).
  virtual void let_go(bool over) noexcept {
    if (over || !target.direct) target.let_go();
  }
  // A work of a spread: runs each share left below `end`, until none is or
  // the call is abandoned.
  template <class Run>
  void take_shares(std::size_t end, Run run) noexcept {
    for (std::size_t k; !stop.load(std::memory_order_relaxed) &&
                        (k = next_share.fetch_add(1, std::memory_order_relaxed)) < end;) {
      run(k);
    }
  }

  const napi_env env;
  HeldTarget target;  // the caller's block, for a job that writes one
  // What the call resolves with, when it is made at the call (a Buffer, the
  // Array of Buffers, the offsets), referenced meanwhile.
  napi_ref made = nullptr;
  std::uint32_t id = 0;  // 0 until start() has queued it
  std::uint32_t parallelism = 1;
  std::optional<StatusError> error;  // what a work left
  // Bytes of the core's streams made on the pool, counted on no thread until
  // the job is back on the main one.
  std::int64_t handed_over = 0;
  // Cancelled: no further step; as the pool sees it.
  bool abandoned = false;
  std::atomic<bool> stop{false};
  // A spread's shares: the next to take, and the works still taking them.
  std::atomic<std::size_t> next_share{0};
  std::atomic<std::size_t> running{0};

 private:
  friend struct JobRunner;
  napi_async_work work_ = nullptr;
  napi_ref callback_ = nullptr;
  std::vector<napi_async_work> spread_;  // the works of a spread in flight
  std::size_t spread_left_ = 0;          // of them, not yet completed (main thread)
  napi_status spread_status_ = napi_ok;  // the first of theirs that is not napi_ok
  std::optional<StatusError> spread_error_;  // the spread could be queued only in part

  friend napi_value start(std::unique_ptr<Job> job, napi_value callback);
  friend bool cancel_job(Job& job) noexcept;
};

// Queues the job's first work and returns its id; its callback is called
// once, when it is done. The id is taken last, after everything that can run
// JavaScript (an options getter may start calls of its own). On failure the
// job is gone and the error is thrown.
napi_value start(std::unique_ptr<Job> job, napi_value callback);

// The job of this thread's environment with that id, while it is in flight.
Job* job_in_flight(std::uint32_t id) noexcept;

// cancel(id): no further step of the job starts; true when a work of it had
// not started and now never will.
bool cancel_job(Job& job) noexcept;

// The arguments every function of quickgif/promises takes: up to four, and
// the callback last.
struct Call {
  napi_value args[4] = {nullptr, nullptr, nullptr, nullptr};
  napi_value callback = nullptr;
};
Expected<Call> read_call(napi_env env, napi_callback_info info, std::size_t count);

StatusError out_of_memory();

}  // namespace quickgif::binding
