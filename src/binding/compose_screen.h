// A composition as JavaScript holds it, and the caller's block that a
// composition draws into (options.into), checked as composeEach checks it:
// shared by quickgif/compose, quickgif/promises and quickgif/stream.
#pragma once

#include <node_api.h>

#include "async_targets.h"
#include "handles.h"
#include "pixels.h"
#include "quickgif/compose.h"
#include "status_error.h"

namespace quickgif::binding {

// composeEach's state, held by a handle from composeOpen: the composition
// and, when its steps are drawn on the pool (quickgif/promises) unless into
// shared memory, the screen they draw on. One step at a time is in flight;
// the job of a step references the handle, so the player outlives it.
struct Player {
  static constexpr HandleKind kHandleKind = HandleKind::kPlayer;
  Player(const Gif& gif, Backdrop backdrop) noexcept : composition(gif, backdrop) {}
  Player(const Player&) = delete;
  Player& operator=(const Player&) = delete;
  ~Player();
  // What the player holds goes: closed, or past its last screen.
  void close() noexcept;
  Composition composition;
  Staging screen;
  bool started = false;  // composition.start() has succeeded
  bool drawn = false;    // a step has written the screen
  bool busy = false;     // a step is in flight
  bool done = false;     // the last screen was handed out, or the player was closed
};

// `into` as a Buffer or Uint8Array of exactly the composition's screen bytes,
// read on its memory as it is now, a view of a SharedArrayBuffer where
// `shared` takes it; the errors of composeEach otherwise.
Expected<Memory> composition_screen(napi_env env, const Composition& composition, napi_value into,
                                    Shared shared = Shared::kRefused);

}  // namespace quickgif::binding
