#include "pixels.h"

#include <cstdlib>
#include <utility>

namespace quickgif::binding {

namespace {

constexpr const char* kBufferFailed = "Failed to create napi buffer";

// The block came from Bytes::release(), whose blocks are freed with std::free.
void free_bytes(napi_env, void* data, void*) noexcept { std::free(data); }

Expected<napi_value> empty_buffer(napi_env env) {
  napi_value buffer = nullptr;
  if (auto failed = check(napi_create_buffer(env, 0, nullptr, &buffer), kBufferFailed)) return std::move(*failed);
  return buffer;
}

}  // namespace

Expected<napi_value> bytes_to_buffer_copy(napi_env env, Bytes bytes) {
  if (bytes.empty()) return empty_buffer(env);
  napi_value buffer = nullptr;
  if (auto failed = check(napi_create_buffer_copy(env, bytes.size(), bytes.data(), nullptr, &buffer), kBufferFailed)) {
    return std::move(*failed);
  }
  return buffer;
}

Expected<napi_value> bytes_to_buffer(napi_env env, Bytes bytes) {
  if (bytes.empty()) return empty_buffer(env);
  const std::size_t length = bytes.size();
  napi_value buffer = nullptr;
  const napi_status status = napi_create_external_buffer(env, length, bytes.data(), &free_bytes, nullptr, &buffer);
  switch (status) {
    case napi_ok:
      // The Buffer's finalizer frees the block from now on.
      bytes.release();
      return buffer;
    case napi_no_external_buffers_allowed:
      // Hosts whose memory sandbox forbids outside blocks (Electron).
      return bytes_to_buffer_copy(env, std::move(bytes));
    case napi_generic_failure:
      // Node fails this way only once it has made the Buffer's finalizer,
      // which it then runs itself (a length beyond the largest Buffer): the
      // block is no longer ours to free.
      bytes.release();
      return StatusError(status, kBufferFailed);
    default:
      // Refused before anything was taken over: the block is still ours.
      return StatusError(status, kBufferFailed);
  }
}

Expected<Rgba> expand(const Frame& frame) {
  auto rgba = frame.decode();
  if (!rgba) return StatusError(napi_generic_failure, rgba.error());
  return std::move(rgba.value());
}

}  // namespace quickgif::binding
