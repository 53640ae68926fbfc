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
#include <vector>

#include "gif.h"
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

// The same Buffers made but left unwritten, for work that expands the frames
// on another thread: the checks above first, then a Buffer per frame (in an
// Array when `frames` is a list) and where each one's bytes start.
struct UnwrittenBuffers {
  napi_value value = nullptr;         // the Buffer, or the Array of them
  std::vector<std::uint8_t*> starts;  // one per frame; null for an empty one
};
Expected<UnwrittenBuffers> unwritten_buffer(napi_env env, const Frame& frame);
Expected<UnwrittenBuffers> unwritten_buffers(napi_env env, std::span<const Frame> frames);

}  // namespace quickgif::binding
