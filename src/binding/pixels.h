// Expanded pixel bytes handed to JavaScript as Buffers.
//
// Each Buffer is made by the runtime (napi_create_buffer) and the frame is
// expanded straight into it: one write of each pixel, no copy, and bytes that
// the garbage collector frees by itself, without waiting for a finalizer to
// run on a later turn of the event loop.
#pragma once

#include <node_api.h>

#include <cstdint>
#include <span>

#include "quickgif/gif.h"
#include "status_error.h"

namespace quickgif::binding {

// The RGBA Buffer of one frame; a frame the expansion cannot use (a color
// component above 255) fails with the core's text, one whose Buffer would be
// larger than a Buffer can be or than this process can hold with the
// out-of-memory text, both before anything is made.
Expected<napi_value> frame_to_buffer(napi_env env, const Frame& frame);

// One Buffer per frame, in an Array; every frame is checked before the first
// Buffer is made, the total size included.
Expected<napi_value> frames_to_buffers(napi_env env, std::span<const Frame> frames);

// The same in steps, for work that expands the frames on another thread:
// check_sizes refuses, before anything is made, what frames_to_buffers
// would refuse; unwritten_buffer then makes one frame's Buffer, its bytes
// left unwritten, and gives where they begin (null when there are none).
Failure check_sizes(std::span<const Frame> frames);
Expected<napi_value> unwritten_buffer(napi_env env, const Frame& frame, std::uint8_t*& start);

}  // namespace quickgif::binding
