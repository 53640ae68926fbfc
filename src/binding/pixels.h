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
#include <string>
#include <string_view>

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
// would refuse (quickgif::allocation_error, against the host's largest
// Buffer); unwritten_buffer then makes the Buffer of one frame's `size`
// bytes, left unwritten, and gives where they begin (null when there are none).
Failure check_sizes(std::span<const Frame> frames);
Expected<napi_value> unwritten_buffer(napi_env env, std::size_t size, std::uint8_t*& start);

// ---- memory that the caller owns ----

// Bytes of a view or an ArrayBuffer as the engine records them, read without
// running any JavaScript: no getter, no valueOf, nothing that could resize or
// detach the memory between this check and the write that follows it. A
// caller reads them right before writing, with no JavaScript in between.
struct CallerBytes {
  std::uint8_t* data = nullptr;
  std::size_t length = 0;
};

// A value's view kind, its bytes and the ArrayBuffer (or SharedArrayBuffer)
// behind it, as Node-API reports them: kNone for what is no view.
struct View {
  enum Kind { kNone, kTyped, kDataView, kArrayBuffer } kind = kNone;
  napi_typedarray_type type = napi_uint8_array;
  CallerBytes bytes;
  napi_value buffer = nullptr;
};
View view_of(napi_env env, napi_value value);

enum class Accepted {
  kUint8Array,  // a Buffer or a Uint8Array
  kAnyView,     // a Buffer, any TypedArray, a DataView or an ArrayBuffer
};

// Refuses, naming what was given and `what` it was meant as: another kind of
// value (TypeError, code ERR_INVALID_ARG_TYPE); a detached buffer, and a
// SharedArrayBuffer or a view of one, which another thread could write while
// this one does (TypeError, ERR_INVALID_ARG_VALUE).
Expected<CallerBytes> caller_bytes(napi_env env, napi_value value, Accepted accepted, std::string_view what);

// The RangeError that JavaScript's own argument checks throw (ERR_OUT_OF_RANGE).
StatusError range_error(napi_env env, std::string message);

// The offset into a caller's target (undefined: 0), or the error that names
// it after `prefix` ("decodeInto: "): a TypeError for what is not a Number,
// a RangeError for one that is negative, not an integer or past 2^53.
Expected<std::size_t> target_offset(napi_env env, napi_value offset, std::string_view prefix);

// The RangeError of a target of `length` bytes that cannot take `size`
// bytes of RGBA from `offset` on, named after `prefix`; `whose` is "this
// frame's" or "the frames'".
StatusError target_too_small(napi_env env, std::string_view prefix, std::size_t length, std::uint64_t size,
                             std::size_t offset, std::string_view whose = "this frame's");

// The RangeError of a compose screen `into` of `length` bytes where a
// `width` x `height` screen takes `size`.
StatusError wrong_screen_size(napi_env env, std::uint32_t width, std::uint32_t height, std::size_t size,
                              std::size_t length);

// Frame.prototype.decodeInto(target, offset): the frame's RGBA, the bytes of
// frame.decode(), written into `target` from byte `offset` (undefined: 0);
// gives the number of bytes written. Everything is checked before the first
// byte is written.
Expected<napi_value> frame_into(napi_env env, const Frame& frame, napi_value target, napi_value offset);

}  // namespace quickgif::binding
