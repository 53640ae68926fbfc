// composeEach and compose of quickgif/promises: a composition held by a
// JavaScript handle, each of its steps drawn on the thread pool as a job of
// its own (async_job.h).
#include <cstring>
#include <optional>
#include <memory>
#include <span>
#include <utility>

#include "async_job.h"
#include "async_targets.h"
#include "compose_screen.h"
#include "host_limits.h"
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

// One step of a composition, drawn on the pool: into the caller's block
// (`target`), or into the player's screen, copied into a Buffer of its own
// made beforehand (`rgba`).
class StepJob final : public Job {
 public:
  StepJob(napi_env env, Player& player) noexcept : Job(env), player_(player) {}
  ~StepJob() override {
    if (stepping) {
      player_.busy = false;
      // Closed while the step was in flight: its memory goes now.
      if (player_.done) player_.close();
    }
    for (napi_ref ref : {handle, buffer}) {
      if (ref != nullptr) napi_delete_reference(env, ref);
    }
  }

  napi_ref handle = nullptr;       // the player's, referenced so that it outlives the step
  napi_ref buffer = nullptr;       // the screen's own Buffer, without `into`
  std::uint8_t* start = nullptr;   // and where it begins
  bool over = false;               // the composition had ended when the step was asked for
  bool stepping = false;           // the player is this step's until it ends
  HeldTarget target;

  void execute() override {
    if (over) return;
    if (!player_.started) {
      if (auto failed = player_.composition.start()) {
        error = StatusError(std::move(*failed));
        return;
      }
      player_.started = true;
    }
    const std::size_t size = *player_.composition.screen_bytes();
    if (!target.direct && !fill_staging(player_.screen, size)) {
      error = out_of_memory();
      return;
    }
    std::uint8_t* screen = target.direct ? target.into.data : player_.screen.data;
    index_ = player_.composition.next(screen);
    // A screen of its own: the Buffer made for it, unwritten until now.
    if (index_ && start != nullptr) std::memcpy(start, screen, size);
  }

  Expected<napi_value> result() override {
    if (!index_) {
      // After the last screen: what the player holds goes when the job does.
      player_.done = true;
      return setter_result(env);
    }
    player_.drawn = true;
    napi_value rgba = nullptr;
    if (target.target != nullptr && !target.direct) {
      if (auto failed = target.land("composeEach", player_.screen.data)) return std::move(*failed);
    } else if (buffer != nullptr) {
      if (auto failed = check(napi_get_reference_value(env, buffer, &rgba), texts::kNoBuffer)) {
        return std::move(*failed);
      }
    }
    const GraphicsControlExtension& gcd = player_.composition.frames()[*index_].gcd;
    napi_value fields[4] = {};
    const double numbers[] = {double(*index_), double(gcd.delayTime), double(gcd.disposalMethod)};
    for (std::size_t k = 0; k < 3; ++k) {
      auto value = number(env, numbers[k]);
      if (!value) return value;
      fields[k] = *value;
    }
    fields[3] = rgba;
    return array_of(env, std::span<const napi_value>(fields, rgba != nullptr ? 4 : 3));
  }

  bool writes_in_place() const noexcept override { return target.direct && target.into.size != 0; }
  void let_go(bool over_now) noexcept override {
    if (over_now || !target.direct) target.let_go();
  }

 private:
  Player& player_;
  std::optional<std::size_t> index_;
};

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
  auto job = std::make_unique<StepJob>(env, player);
  // Nothing left: called back with undefined, through the pool as any step.
  job->over = player.done;
  if (is_undefined(env, call->args[1])) {
    if (!player.done) {
      if (!memory_can_hold(2 * size)) return throw_status_error(env, out_of_memory());
      void* data = nullptr;
      napi_value buffer = nullptr;
      if (auto failed = check(napi_create_buffer(env, size, size != 0 ? &data : nullptr, &buffer), texts::kNoBuffer)) {
        return throw_status_error(env, std::move(*failed));
      }
      job->start = static_cast<std::uint8_t*>(data);
      if (auto failed = check(napi_create_reference(env, buffer, 1, &job->buffer), texts::kNoBuffer)) {
        return throw_status_error(env, std::move(*failed));
      }
    }
  } else {
    auto into = screen_target_of(env, call->args[1], size, c.width(), c.height());
    if (!into) return throw_status_error(env, std::move(into.error()));
    if (!into->shared && !player.screen.data && !memory_can_hold(size)) {
      return throw_status_error(env, out_of_memory());
    }
    if (auto failed = job->target.hold(env, call->args[1], *into, "composeEach")) {
      return throw_status_error(env, std::move(*failed));
    }
    // The screen the caller holds is what the next frame is drawn over, as
    // with the synchronous composeEach: a staged screen takes it first.
    if (!into->shared && player.drawn && player.screen.data != nullptr && size != 0) {
      std::memcpy(player.screen.data, into->data, size);
    }
    give_staging(std::exchange(job->target.staging, Staging{}));
  }
  if (auto failed = check(napi_create_reference(env, call->args[0], 1, &job->handle), texts::kNoQueue)) {
    return throw_status_error(env, std::move(*failed));
  }
  player.busy = job->stepping = true;
  return start(std::move(job), call->callback);
}

constexpr napi_property_descriptor kFunctions[] = {
    method<compose_check_into_async>("composeCheckIntoAsync", napi_default),
    method<compose_step_async>("composeStepAsync", napi_default),
};

}  // namespace

std::span<const napi_property_descriptor> async_compose_functions() noexcept { return kFunctions; }

}  // namespace quickgif::binding
