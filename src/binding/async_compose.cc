// composeEach and compose of quickgif/promises: a composition held by a
// JavaScript handle, each of its steps drawn on the thread pool as a job of
// its own (async_job.h).
#include <cstring>
#include <memory>
#include <span>
#include <unordered_set>
#include <utility>

#include "async_job.h"
#include "async_targets.h"
#include "convert.h"
#include "quickgif/texts.h"
#include "registry.h"

namespace quickgif::binding {

namespace {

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
  auto player = async_player_of(env, args[0]);
  if (!player) return throw_status_error(env, std::move(player.error()));
  AsyncPlayer& p = **player;
  p.done = true;
  if (!p.busy) {
    p.close();
    report_native_memory(env);
  }
  return setter_result(env);
}

constexpr napi_property_descriptor kFunctions[] = {
    method<compose_open_async>("composeOpenAsync", napi_default),
    method<compose_check_into_async>("composeCheckIntoAsync", napi_default),
    method<compose_step_async>("composeStepAsync", napi_default),
    method<compose_close_async>("composeCloseAsync", napi_default),
};

}  // namespace

std::span<const napi_property_descriptor> async_compose_functions() noexcept { return kFunctions; }

}  // namespace quickgif::binding
