#include "pixels.h"


#include <string>

#include "convert.h"
#include "host_limits.h"
#include "messages.h"

namespace quickgif::binding {

namespace {

constexpr const char* kBufferFailed = messages::kNoBuffer;
constexpr const char* kNoMemory = "Unable to allocate rgba in decode, out of memory";

// A Buffer for the frame's RGBA, its bytes not yet written; `start` gets
// where they begin (null when there are none). Expects a frame whose sizes
// have been checked.
Expected<napi_value> unwritten(napi_env env, const Frame& frame, std::uint8_t*& start) {
  void* data = nullptr;
  napi_value buffer = nullptr;
  const std::size_t size = frame.rgba_size();
  if (auto failed = check(napi_create_buffer(env, size, size != 0 ? &data : nullptr, &buffer), kBufferFailed)) {
    return std::move(*failed);
  }
  start = size != 0 ? static_cast<std::uint8_t*>(data) : nullptr;
  return buffer;
}

// `streaming`: the Buffer is one of many made at once, so its bytes will not
// be read again soon.
Expected<napi_value> make_buffer(napi_env env, const Frame& frame, bool streaming) {
  std::uint8_t* start = nullptr;
  auto buffer = unwritten(env, frame, start);
  if (buffer && start != nullptr) frame.expand_into(start, streaming);
  return buffer;
}

}  // namespace

// Refuses what the host cannot make: Node would throw for a Buffer beyond its
// largest, and it aborts the process when the memory of one it agreed to make
// cannot be had.
Failure check_sizes(std::span<const Frame> frames) {
  std::size_t total = 0;
  for (const Frame& frame : frames) {
    if (auto error = frame.expansion_error()) return StatusError(napi_generic_failure, std::move(error->text));
    const std::size_t size = frame.rgba_size();
    if (size > max_buffer_length()) return StatusError(napi_generic_failure, kNoMemory);
    total += size;
  }
  if (!memory_can_hold(total)) return StatusError(napi_generic_failure, kNoMemory);
  return std::nullopt;
}

Expected<napi_value> frame_to_buffer(napi_env env, const Frame& frame) {
  if (auto failed = check_sizes({&frame, 1})) return std::move(*failed);
  return make_buffer(env, frame, false);
}

Expected<napi_value> frames_to_buffers(napi_env env, std::span<const Frame> frames) {
  if (auto failed = check_sizes(frames)) return std::move(*failed);
  return make_array(env, frames.size(), [env, frames](std::size_t k) { return make_buffer(env, frames[k], true); });
}

Expected<napi_value> unwritten_buffer(napi_env env, const Frame& frame, std::uint8_t*& start) {
  return unwritten(env, frame, start);
}

}  // namespace quickgif::binding
