// composeEach and compose of quickgif/promises: a composition held by a
// handle from composeOpen (compose_functions.cc), each of its steps drawn on
// the thread pool as a job of its own (async_job.h).
//
//   composeCheckIntoAsync(handle, into) -> undefined: refuses what a step would
//   composeStepAsync(handle, into, callback) -> id; callback(error, step): the
//     next screen as [index, delayTime, disposalMethod, rgba?] (rgba: a Buffer
//     of its own, when `into` is undefined), or undefined after the last.
//     `into` is checked again at each step, on its memory as it is then.
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <utility>

#include "async_job.h"
#include "async_targets.h"
#include "compose_screen.h"
#include "host_limits.h"
#include "registry.h"
#include "values.h"

namespace quickgif::binding {

namespace {

Expected<Player*> player_of(napi_env env, napi_value handle) {
  return handle_of<Player>(env, handle, texts::kNoComposeHandle);
}

Expected<napi_value> check_into(napi_env env, napi_callback_info info) {
  napi_value args[2] = {nullptr, nullptr};
  QUICKGIF_TRY(read_args(env, info, args));
  QUICKGIF_LET(player, player_of(env, args[0]));
  const Composition& c = player->composition;
  if (auto into = composition_screen(env, c, args[1], Shared::kTaken); !into) {
    return std::move(into.error());
  }
  return setter_result(env);
}

// One step, drawn on the pool: into the caller's block (`target`), or into
// the player's screen, copied into a Buffer of its own made beforehand
// (`buffer`, whose bytes begin at `start`). The player is the step's until
// it ends, and the handle is referenced meanwhile.
class StepJob final : public Job {
 public:
  StepJob(napi_env env, Player& player) noexcept : Job(env), player_(player), over_(player.done) {}
  ~StepJob() override {
    // Closed while the step was in flight, or past the last screen: what
    // the player holds goes now.
    if (std::exchange(player_.busy, false) && player_.done) player_.close();
    for (napi_ref ref : {handle, buffer}) {
      if (ref != nullptr) napi_delete_reference(env, ref);
    }
  }

  napi_ref handle = nullptr;
  napi_ref buffer = nullptr;
  std::uint8_t* start = nullptr;

  void execute() override {
    // Nothing left: called back with undefined, through the pool as any step.
    if (over_) return;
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
    if (index_ && start != nullptr) std::memcpy(start, screen, size);
  }

  Expected<napi_value> result() override {
    if (!index_) {
      player_.done = true;
      return setter_result(env);
    }
    player_.drawn = true;
    QUICKGIF_TRY(target.land("composeEach", player_.screen.data));
    const GraphicsControlExtension& gcd = player_.composition.frames()[*index_].gcd;
    const double fields[] = {double(*index_), double(gcd.delayTime), double(gcd.disposalMethod)};
    QUICKGIF_LET(step, numbers_array(env, fields));
    if (buffer == nullptr) return step;
    napi_value rgba = nullptr;
    QUICKGIF_NAPI(napi_get_reference_value(env, buffer, &rgba), texts::kNoBuffer);
    QUICKGIF_NAPI(napi_set_element(env, step, 3, rgba), texts::kNoArray);
    return step;
  }

 private:
  Player& player_;
  const bool over_;  // the composition had ended when the step was asked for
  std::optional<std::size_t> index_;
};

Expected<napi_value> step_async(napi_env env, napi_callback_info info) {
  QUICKGIF_LET(call, read_call(env, info, 2));
  QUICKGIF_LET(player, player_of(env, call.args[0]));
  if (player->busy) return state_error(env, texts::kStepInFlight.text);
  const Composition& c = player->composition;
  const std::size_t size = *c.screen_bytes();  // lib/promises.js refused a screen larger than a Buffer
  auto job = std::make_unique<StepJob>(env, *player);
  if (!is_undefined(env, call.args[1])) {
    QUICKGIF_LET(into, composition_screen(env, c, call.args[1], Shared::kTaken));
    if (!into.shared && !player->screen.data && !memory_can_hold(size)) return out_of_memory();
    QUICKGIF_TRY(job->target.hold(env, call.args[1], into.at(0, size), "composeEach"));
    // The screen the caller holds is what the next frame is drawn over, as
    // with the synchronous composeEach: a staged screen takes it first.
    if (!into.shared && player->drawn && player->screen.data != nullptr && size != 0) {
      std::memcpy(player->screen.data, into.data, size);
    }
    give_staging(std::exchange(job->target.staging, Staging{}));
  } else if (!player->done) {
    if (!memory_can_hold(2 * size)) return out_of_memory();
    void* data = nullptr;
    napi_value buffer = nullptr;
    QUICKGIF_NAPI(napi_create_buffer(env, size, size != 0 ? &data : nullptr, &buffer), texts::kNoBuffer);
    job->start = static_cast<std::uint8_t*>(data);
    QUICKGIF_NAPI(napi_create_reference(env, buffer, 1, &job->buffer), texts::kNoBuffer);
  }
  QUICKGIF_NAPI(napi_create_reference(env, call.args[0], 1, &job->handle), texts::kNoQueue);
  player->busy = true;
  return start(std::move(job), call.callback);
}

constexpr napi_property_descriptor kFunctions[] = {
    method<check_into>("composeCheckIntoAsync", napi_default),
    method<step_async>("composeStepAsync", napi_default),
};

}  // namespace

std::span<const napi_property_descriptor> async_compose_functions() noexcept { return kFunctions; }

}  // namespace quickgif::binding
