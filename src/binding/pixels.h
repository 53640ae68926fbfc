// Expanded pixel bytes handed to JavaScript as Buffers.
#pragma once

#include <node_api.h>

#include "gif.h"
#include "status_error.h"

namespace quickgif::binding {

// A Buffer over `bytes` themselves, which it frees when it is collected; a
// copy where the host allows no external buffers; a Buffer of length 0 for
// no bytes.
Expected<napi_value> bytes_to_buffer(napi_env env, Bytes bytes);

// The copy that bytes_to_buffer falls back on; the bytes are freed at once.
Expected<napi_value> bytes_to_buffer_copy(napi_env env, Bytes bytes);

// The RGBA bytes of `frame`; a value that the expansion cannot use (a color
// component above 255) fails with the core's text and napi_generic_failure.
Expected<Rgba> expand(const Frame& frame);

}  // namespace quickgif::binding
