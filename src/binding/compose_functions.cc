// The functions behind quickgif/compose (lib/compose.js): a composition of
// the core held by a JavaScript handle, stepped one screen at a time into the
// caller's Uint8Array or into a canvas of its own that each step copies into
// a new Buffer.
//
//   composeOpen(gif, lsdBackground)      -> [handle, width, height, frames,
//                                            surelyScreens, screens, [r, g, b] | null]
//   composeCheckInto(handle, into)       -> undefined, or throws as a step would
//   composeStart(handle)                 -> undefined, or throws the decode error
//   composeStep(handle, into, canvas, keeps)
//                                        -> a step, or undefined after the last
//
// A step into the caller's block is one Number (layout.h), when the delay and
// the disposal fit the 16 and 3 bits that a file gives them (an Array costs
// more than the rest of a small step);
// otherwise [index, delayTime, disposalMethod]. Without `into`, a step is
// [index, delayTime, disposalMethod, rgba, canvas]: the canvas is a Buffer
// that the first step makes (canvas undefined) and every later one is given
// back, and rgba a copy of it, except at the last screen, which is the canvas
// itself (canvas then undefined): a file of one image is drawn once, into the
// Buffer its caller gets. `keeps` (true from compose(), which keeps every
// screen until the call ends) writes each copy around the cache.
//   composeClose(handle)                 -> undefined: lets the frames go
//
// lib/compose.js makes every check that must come before anything is
// allocated between composeOpen and composeStart; nothing larger than the
// list of frame records is made before composeStep.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <utility>

#include "compose_screen.h"
#include "convert.h"
#include "handles.h"
#include "host_limits.h"
#include "layout.h"
#include "pixels.h"
#include "quickgif/compose.h"
#include "registry.h"
#include "values.h"

namespace quickgif::binding {

namespace {

using texts::kNoArray;
using texts::kNoScreen;
constexpr const texts::Text& kNoHandle = texts::kNoComposeHandle;

Expected<napi_value> open(napi_env env, napi_callback_info info) {
  napi_value args[2] = {};
  QUICKGIF_TRY(read_args(env, info, args));
  QUICKGIF_LET(gif, unwrap_instance<Gif>(env, args[0]));
  auto player = std::make_unique<Player>(*gif, truthy(env, args[1]) ? Backdrop::kLsd : Backdrop::kTransparent);
  if (!player->composition.ok()) return StatusError(napi_generic_failure, texts::kOutOfMemory);
  const Composition& c = player->composition;
  const double counts[] = {double(c.width()), double(c.height()), double(c.frames().size()),
                           double(c.surely_screens()), double(c.screens())};
  QUICKGIF_LET(handle, make_handle(env, player));
  napi_value fields[7] = {handle};
  for (std::size_t k = 0; k < std::size(counts); ++k) {
    QUICKGIF_LET(value, number(env, counts[k]));
    fields[k + 1] = value;
  }
  if (const Color* color = c.backdrop_color()) {
    const double components[] = {double(color->red), double(color->green), double(color->blue)};
    QUICKGIF_LET(rgb, numbers_array(env, components));
    fields[6] = rgb;
  } else {
    QUICKGIF_NAPI(napi_get_null(env, &fields[6]), kNoArray);
  }
  report_native_memory(env);
  return array_of(env, fields);
}

}  // namespace

Player::~Player() { std::free(screen.data); }

void Player::close() noexcept {
  std::free(std::exchange(screen, Staging{}).data);
  composition = Composition(Gif{}, Backdrop::kTransparent);
}

Expected<Memory> composition_screen(napi_env env, const Composition& c, napi_value into, Shared shared) {
  QUICKGIF_LET(bytes, caller_bytes(env, into, Accepted::kUint8Array, {"compose", "options.into"}, shared));
  const std::size_t want = *c.screen_bytes();  // lib/compose.js refused a screen larger than a Buffer
  if (bytes.length == want) return bytes;
  return node_error(env, NodeCode::kOutOfRange,
                    texts::kWrongScreenSizePrefix.text + std::to_string(c.width()) + " x " + std::to_string(c.height()) +
                        " = " + std::to_string(want) + " bytes, got a Uint8Array of " + std::to_string(bytes.length) +
                        " bytes");
}

namespace {

// The canvas of a composition without `into`: made at its first step, with
// the texts of a screen that cannot be had, and given back at every later
// one, checked as the caller's block would be.
Expected<napi_value> canvas_of(napi_env env, const Composition& c, napi_value canvas, std::uint8_t*& screen) {
  if (!is_undefined(env, canvas)) {
    QUICKGIF_LET(bytes, composition_screen(env, c, canvas));
    screen = bytes.data;
    return canvas;
  }
  const std::size_t size = *c.screen_bytes();
  if (!memory_can_hold(size)) return StatusError(napi_generic_failure, kNoScreen);
  void* data = nullptr;
  napi_value made = nullptr;
  if (napi_create_buffer(env, size, size != 0 ? &data : nullptr, &made) != napi_ok) {
    return StatusError(napi_generic_failure, kNoScreen);
  }
  screen = static_cast<std::uint8_t*>(data);
  return made;
}

Expected<napi_value> step(napi_env env, Player& player, const napi_value* args) {
  Composition& c = player.composition;
  if (player.done) return setter_result(env);
  const napi_value into = args[1];
  const bool own = is_undefined(env, into);
  const bool keeps = truthy(env, args[3]);
  std::uint8_t* screen = nullptr;
  napi_value canvas = nullptr;
  if (own) {
    // Read now, and written below with no JavaScript in between.
    QUICKGIF_LET(made, canvas_of(env, c, args[2], screen));
    canvas = made;
  } else {
    QUICKGIF_LET(bytes, composition_screen(env, c, into));
    screen = bytes.data;
  }
  const auto index = c.next(screen);
  if (!index) {
    // The last screen has been handed out: the player steps no more.
    player.done = true;
    return setter_result(env);
  }
  const GraphicsControlExtension& gcd = c.frames()[*index].gcd;
  using layout::composeDelays, layout::composeDisposals;
  if (!own && gcd.delayTime < composeDelays && gcd.disposalMethod < composeDisposals && *index <= 0xFFFFFFFF) {
    // Below 2^51: exact as a double.
    return number(env, (double(*index) * composeDelays + gcd.delayTime) * composeDisposals + gcd.disposalMethod);
  }
  napi_value fields[5] = {};
  const double values[] = {double(*index), double(gcd.delayTime), double(gcd.disposalMethod)};
  for (std::size_t k = 0; k < 3; ++k) {
    QUICKGIF_LET(value, number(env, values[k]));
    fields[k] = value;
  }
  if (!own) return array_of(env, std::span<const napi_value>(fields, 3));
  if (!c.shows_more()) {
    // Nothing is drawn on the canvas any more: it is the last screen.
    fields[3] = canvas;
    fields[4] = undefined_value(env);
    player.done = true;
  } else {
    const std::size_t size = *c.screen_bytes();
    void* data = nullptr;
    QUICKGIF_NAPI(napi_create_buffer(env, size, size != 0 ? &data : nullptr, &fields[3]), texts::kNoBuffer);
    copy_bytes(static_cast<std::uint8_t*>(data), screen, size, keeps);
    fields[4] = canvas;
  }
  return array_of(env, fields);
}

Expected<napi_value> check_into(napi_env env, Player& player, const napi_value* args) {
  if (auto bytes = composition_screen(env, player.composition, args[1]); !bytes) return std::move(bytes.error());
  return setter_result(env);
}

Expected<napi_value> start(napi_env env, Player& player, const napi_value*) {
  if (auto error = player.composition.start()) return StatusError(std::move(*error));
  player.started = true;
  report_native_memory(env);
  return setter_result(env);
}

Expected<napi_value> close(napi_env env, Player& p, const napi_value*) {
  // The frames' copy goes too, now or when the step in flight ends; the
  // handle stays valid and steps no more.
  p.done = true;
  if (!p.busy) p.close();
  report_native_memory(env);
  return setter_result(env);
}

// A function of N arguments, the first a handle, whose player must be idle
// unless `kAnyState`.
template <std::size_t N, Expected<napi_value> (*Run)(napi_env, Player&, const napi_value*), bool kAnyState = false>
Expected<napi_value> on_player(napi_env env, napi_callback_info info) {
  napi_value args[N] = {};
  QUICKGIF_TRY(read_args(env, info, args));
  QUICKGIF_LET(player, handle_of<Player>(env, args[0], kNoHandle));
  // A composition that a step of quickgif/promises is drawing is not touched
  // from here until the step is done.
  if (!kAnyState && player->busy) return state_error(env, texts::kStepInFlight.text);
  return Run(env, *player, args);
}

constexpr napi_property_descriptor kFunctions[] = {
    method<open>("composeOpen", napi_default),
    method<on_player<2, check_into>>("composeCheckInto", napi_default),
    method<on_player<1, start>>("composeStart", napi_default),
    method<on_player<4, step>>("composeStep", napi_default),
    method<on_player<1, close, true>>("composeClose", napi_default),
};

}  // namespace

std::span<const napi_property_descriptor> compose_functions() noexcept { return kFunctions; }

}  // namespace quickgif::binding
