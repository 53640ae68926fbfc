// composeEach and compose of quickgif/promises: a composition held by a
// JavaScript handle, each of its steps drawn on the thread pool as a job of
// its own (async_job.h).
#include <cstring>
#include <memory>
#include <span>
#include <utility>

#include "async_job.h"
#include "async_targets.h"
#include "convert.h"
#include "quickgif/texts.h"
#include "registry.h"
#include "values.h"

namespace quickgif::binding {

namespace {

// The players are made by composeOpen (compose_functions.cc), which
// quickgif/promises opens its compositions with too.
Expected<Player*> player_of(napi_env env, napi_value handle) {
  return handle_of<Player>(env, handle, texts::kNoComposeHandle);
}

// composeCheckIntoAsync(handle, into): refuses what a step would refuse.
napi_value compose_check_into_async(napi_env env, napi_callback_info info) {
  napi_value args[2] = {nullptr, nullptr};
  if (auto failed = read_args(env, info, args)) return throw_status_error(env, std::move(*failed));
  auto player = player_of(env, args[0]);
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
  auto found = player_of(env, call->args[0]);
  if (!found) return throw_status_error(env, std::move(found.error()));
  Player& player = **found;
  if (player.busy) {
    return throw_status_error(env, state_error(env, texts::kStepInFlight.text));
  }
  const Composition& c = player.composition;
  const std::size_t size = *c.screen_bytes();  // lib/promises.js refused a screen larger than a Buffer
  auto job = std::make_unique<Job>(env, Kind::kCompose);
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
    if (auto failed = job->hold_target(call->args[1], *into, "composeEach")) {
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
    return throw_status_error(env, std::move(*failed));
  }
  job->player = &player;
  player.busy = true;
  return start(std::move(job), call->callback);
}

// composeCloseAsync(handle): the composition steps no more; its memory goes
// now, or when the step in flight ends.
napi_value compose_close_async(napi_env env, napi_callback_info info) {
  napi_value args[1] = {nullptr};
  if (auto failed = read_args(env, info, args)) return throw_status_error(env, std::move(*failed));
  auto player = player_of(env, args[0]);
  if (!player) return throw_status_error(env, std::move(player.error()));
  Player& p = **player;
  p.done = true;
  if (!p.busy) {
    p.close();
    report_native_memory(env);
  }
  return setter_result(env);
}

constexpr napi_property_descriptor kFunctions[] = {
    method<compose_check_into_async>("composeCheckIntoAsync", napi_default),
    method<compose_step_async>("composeStepAsync", napi_default),
    method<compose_close_async>("composeCloseAsync", napi_default),
};

}  // namespace

std::span<const napi_property_descriptor> async_compose_functions() noexcept { return kFunctions; }

}  // namespace quickgif::binding
