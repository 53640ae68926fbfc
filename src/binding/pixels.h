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
#include <utility>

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

// Where a call writes in the caller's memory, as read when the call starts.
struct TargetBytes {
  std::uint8_t* data = nullptr;  // where the call's bytes begin (null for none)
  std::size_t size = 0;          // how many it writes
  std::size_t offset = 0;        // byte offset into the target
  bool shared = false;           // a view of a SharedArrayBuffer: written in place
};

// A value's memory as the engine records it now: its kind (kNone for what is
// no view), element type, bytes, and whether a SharedArrayBuffer holds it or
// its ArrayBuffer is detached. Read without running any JavaScript: no
// getter, no valueOf, nothing that could resize or detach the memory between
// this read and the write that follows it with no JavaScript in between.
struct Memory {
  enum Kind { kNone, kTyped, kDataView, kArrayBuffer } kind = kNone;
  napi_typedarray_type type = napi_uint8_array;
  std::uint8_t* data = nullptr;  // null for no bytes
  std::size_t length = 0;
  bool shared = false;
  bool detached = false;
  TargetBytes at(std::size_t offset, std::size_t size) const noexcept {
    return {size != 0 ? data + offset : nullptr, size, offset, shared};
  }
};
Memory memory_of(napi_env env, napi_value value);

enum class Accepted {
  kUint8Array,  // a Buffer or a Uint8Array
  kAnyView,     // a Buffer, any TypedArray, a DataView or an ArrayBuffer
};
// A view of a SharedArrayBuffer, which another thread could write while this
// one does: refused, or taken by work on the pool, which writes it in place.
enum class Shared { kRefused, kTaken };

// How a refusal names the value: "decodeInto: target".
struct Argument {
  std::string_view call;
  std::string_view name;
};

// `value`'s memory, or the refusal that names what was given and `argument`:
// another kind of value (TypeError, code ERR_INVALID_ARG_TYPE); a detached
// buffer, and shared memory unless taken (TypeError, ERR_INVALID_ARG_VALUE).
Expected<Memory> caller_bytes(napi_env env, napi_value value, Accepted accepted, Argument argument,
                              Shared shared = Shared::kRefused);

// The checks of frame.decodeInto, `name` in place of "decodeInto", with
// their texts: those of caller_bytes for any view, a bad offset (undefined:
// 0; a TypeError for what is not a Number, a RangeError for one that is
// negative, not an integer or past 2^53), a frame that cannot be expanded, a
// target too small for `frame`'s RGBA at the offset.
Expected<TargetBytes> frame_target_of(napi_env env, const Frame& frame, napi_value target, napi_value offset,
                                      std::string_view name, Shared shared = Shared::kTaken);

// The same for every frame of `gif`, back to back from `offset` (the
// sum of their RGBA, Gif::rgba_size), the offset named `offset_name` after
// `name`'s prefix ("options." where the options hold it); the frames are not
// checked.
Expected<TargetBytes> frames_target_of(napi_env env, const Gif& gif, napi_value target, napi_value offset,
                                       std::string_view name, std::string_view offset_name);

// The errors of Node's own argument and state checks, each code with its
// class: TypeError, TypeError, RangeError and Error.
enum class NodeCode { kInvalidArgType, kInvalidArgValue, kOutOfRange, kInvalidState };
StatusError node_error(napi_env env, NodeCode code, std::string message);
// An ERR_INVALID_STATE Error, as Node's own for a call made at the wrong time.
inline StatusError state_error(napi_env env, std::string message) {
  return node_error(env, NodeCode::kInvalidState, std::move(message));
}

// Frame.prototype.decodeInto(target, offset): the frame's RGBA, the bytes of
// frame.decode(), written into `target` from byte `offset` (undefined: 0);
// gives the number of bytes written. Everything is checked before the first
// byte is written.
Expected<napi_value> frame_into(napi_env env, const Frame& frame, napi_value target, napi_value offset);

}  // namespace quickgif::binding
