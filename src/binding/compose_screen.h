// The caller's block that a composition draws into (options.into), checked
// as composeEach checks it: shared by quickgif/compose and quickgif/stream.
#pragma once

#include <node_api.h>

#include "pixels.h"
#include "quickgif/compose.h"
#include "status_error.h"

namespace quickgif::binding {

// `into` as a Uint8Array of exactly the composition's screen bytes, read on
// its memory as it is now; the errors of composeEach otherwise.
Expected<CallerBytes> composition_screen(napi_env env, const Composition& composition, napi_value into);

}  // namespace quickgif::binding
