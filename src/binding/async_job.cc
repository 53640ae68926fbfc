#include "async_job.h"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "quickgif/bytes.h"
#include "quickgif/texts.h"
#include "native_memory.h"
#include "values.h"

namespace quickgif::binding {

namespace {

// The jobs of this thread's environment that have not settled.
std::unordered_map<std::uint32_t, Job*>& pending() {
  static thread_local std::unordered_map<std::uint32_t, Job*> jobs;
  return jobs;
}

// An id that no job in flight on this thread has. After 2^32 jobs the
// counter wraps, past the ids still in use.
std::uint32_t fresh_id() {
  static thread_local std::uint32_t last = 0;
  do {
    ++last;
  } while (last == 0 || pending().count(last) != 0);
  return last;
}

// No longer in flight: cancel(id) finds it no more, and its target is free
// for the next call, before anyone hears that this one is over.
void leave(Job& job) noexcept {
  if (auto found = pending().find(job.id); found != pending().end() && found->second == &job) pending().erase(found);
  job.let_go(true);
}

}  // namespace

// The lifecycle, as callbacks of libuv's works.
struct JobRunner {
  static void execute(napi_env, void* data) noexcept {
    Job& job = *static_cast<Job*>(data);
    try {
      job.execute();
    } catch (...) {
      job.error = out_of_memory();
    }
  }

  static void share(napi_env, void* data) noexcept { static_cast<Job*>(data)->share(); }

  // Calls back (error) or (null, value).
  static void call_back(const Job& job, napi_value error, napi_value value) {
    const napi_env env = job.env;
    napi_value callback = nullptr, null = nullptr, ignored = nullptr;
    if (napi_get_reference_value(env, job.callback_, &callback) != napi_ok || callback == nullptr ||
        napi_get_null(env, &null) != napi_ok) {
      return;
    }
    napi_value args[2] = {error != nullptr ? error : null, value != nullptr ? value : undefined_value(env)};
    napi_call_function(env, undefined_value(env), callback, 2, args, &ignored);
  }

  // What the job gives, or why it failed.
  static Expected<napi_value> outcome(Job& job, napi_status status) {
    // The streams belong to this thread from here on, whatever becomes of them.
    if (job.handed_over != 0) Bytes::take_over(std::exchange(job.handed_over, 0));
    if (status == napi_cancelled) return StatusError(napi_cancelled, texts::kAborted);
    if (job.error) return std::move(*job.error);
    if (status != napi_ok) return StatusError(status, texts::kNotCompleted);
    return job.result();
  }

  // The end of the job: it leaves the jobs in flight, calls back once, and
  // is gone.
  static void finish(std::unique_ptr<Job> job, napi_status status) {
    const napi_env env = job->env;
    leave(*job);
    if (status == napi_ok && job->abandoned && !job->error) status = napi_cancelled;
    try {
      Expected<napi_value> value = outcome(*job, status);
      call_back(*job, value ? nullptr : error_value(env, std::move(value.error())), value ? *value : nullptr);
    } catch (...) {
      call_back(*job, error_value(env, out_of_memory()), nullptr);
    }
    // Whatever the job still holds is freed here, on the thread that counts it.
    job.reset();
    report_native_memory(env);
  }

  // What follows a work, or the last work of a spread: the next step, or the
  // end of the job.
  static void advance(Job* const raw, napi_status status) {
    if (status == napi_ok && !raw->error && !raw->abandoned) {
      Failure failed;
      try {
        auto next = raw->next();
        if (next && next->what == Job::Next::kEnd) return finish(std::unique_ptr<Job>(raw), status);
        failed = next ? queue_step(*raw, *next) : std::move(next.error());
      } catch (...) {
        failed = out_of_memory();
      }
      if (!failed) return;
      raw->error = std::move(*failed);
    }
    finish(std::unique_ptr<Job>(raw), status);
  }

  static void complete(napi_env env, napi_status status, void* data) noexcept {
    Job* const raw = static_cast<Job*>(data);
    napi_delete_async_work(env, std::exchange(raw->work_, nullptr));
    advance(raw, status);
  }

  // Once per work of a spread, on the main thread; the last one goes on.
  static void share_done(napi_env env, napi_status status, void* data) noexcept {
    Job* const raw = static_cast<Job*>(data);
    if (status != napi_ok && raw->spread_status_ == napi_ok) raw->spread_status_ = status;
    if (--raw->spread_left_ != 0) return;
    for (napi_async_work& work : raw->spread_) napi_delete_async_work(env, std::exchange(work, nullptr));
    raw->spread_.clear();
    if (raw->spread_error_ && !raw->error) raw->error = std::move(raw->spread_error_);
    advance(raw, std::exchange(raw->spread_status_, napi_ok));
  }

  // One more work, or a spread.
  static Failure queue_step(Job& job, const Job::Next& next) {
    return next.what == Job::Next::kSpread ? queue_spread(job, next) : queue(job, &execute, &complete, job.work_);
  }

  static Failure queue(Job& job, napi_async_execute_callback run, napi_async_complete_callback done,
                       napi_async_work& work) {
    const napi_env env = job.env;
    napi_value name = nullptr;
    QUICKGIF_NAPI(napi_create_string_utf8(env, "quickgif", NAPI_AUTO_LENGTH, &name), texts::kNoQueue);
    QUICKGIF_NAPI(napi_create_async_work(env, nullptr, name, run, done, &job, &work), texts::kNoQueue);
    if (auto failed = check(napi_queue_async_work(env, work), texts::kNoQueue)) {
      napi_delete_async_work(env, std::exchange(work, nullptr));
      return failed;
    }
    return std::nullopt;
  }

  // Up to `parallelism` works, no more than the `count` shares to take, each
  // taking them from a counter of the job's: a share costs no queueing of its
  // own, and one call cannot hold the whole pool. When only some can be
  // queued, those take everything between them and the call fails once they
  // are done.
  static Failure queue_spread(Job& job, const Job::Next& next) {
    const std::size_t works = std::min<std::size_t>(job.parallelism, next.count);
    job.next_share.store(next.first, std::memory_order_relaxed);
    job.running.store(works, std::memory_order_relaxed);
    job.spread_.assign(works, nullptr);
    for (std::size_t k = 0; k < works; ++k) {
      if (auto failed = queue(job, &share, &share_done, job.spread_[k])) {
        job.spread_.resize(k);
        job.running.fetch_sub(works - k, std::memory_order_acq_rel);
        if (k == 0) return failed;
        job.spread_error_ = std::move(*failed);
        job.stop.store(true, std::memory_order_relaxed);
        break;
      }
    }
    job.spread_left_ = job.spread_.size();
    return std::nullopt;
  }
};

Job::~Job() {
  leave(*this);
  for (napi_ref* ref : {&made, &callback_}) {
    if (*ref != nullptr) napi_delete_reference(env, std::exchange(*ref, nullptr));
  }
}

Expected<napi_value> Job::result() {
  napi_value value = nullptr;
  QUICKGIF_NAPI(napi_get_reference_value(env, made, &value), texts::kNoBuffer);
  return value;
}

Expected<Call> read_call(napi_env env, napi_callback_info info, std::size_t count) {
  std::size_t argc = 5;
  napi_value argv[5] = {nullptr, nullptr, nullptr, nullptr, nullptr};
  QUICKGIF_NAPI(napi_get_cb_info(env, info, &argc, argv, nullptr, nullptr), texts::kNoCallInfo);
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

napi_value start(std::unique_ptr<Job> job, napi_value callback) {
  const napi_env env = job->env;
  napi_value id = nullptr;
  job->id = fresh_id();
  Failure failed = check(napi_create_uint32(env, job->id, &id), texts::kNoQueue);
  if (!failed) failed = check(napi_create_reference(env, callback, 1, &job->callback_), texts::kNoQueue);
  if (!failed) failed = JobRunner::queue_step(*job, job->opening());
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
  if (job.work_ != nullptr) cancelled = napi_cancel_async_work(job.env, job.work_) == napi_ok;
  // Each work of a spread that has not started never will; those running
  // take no further share.
  for (napi_async_work work : job.spread_) cancelled = napi_cancel_async_work(job.env, work) == napi_ok || cancelled;
  job.let_go(cancelled);
  return cancelled;
}

}  // namespace quickgif::binding
