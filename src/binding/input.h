// The bytes that the Decoder functions parse: a Buffer's, for the length of
// one parse, or a whole file's.
#pragma once

#include <node_api.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

#include "quickgif/gif.h"
#include "host_limits.h"
#include "status_error.h"

namespace quickgif::binding {

// The bytes of a decodeBuffer argument, for the length of one parse.
struct BufferInput {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  Bytes copy;  // empty when the parse reads the Buffer itself
};

// The bytes of a Buffer, TypedArray or DataView argument, on the thread
// that runs JavaScript.
Expected<BufferInput> buffer_input(napi_env env, napi_value buffer);

// Bytes read so far, in one block that grows as needed, never past what one
// Buffer can hold.
class ReadBuffer {
 public:
  ReadBuffer() noexcept = default;
  ReadBuffer(ReadBuffer&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 0)) {}
  ReadBuffer(const ReadBuffer&) = delete;
  ReadBuffer& operator=(const ReadBuffer&) = delete;
  ~ReadBuffer() { std::free(data_); }

  const std::uint8_t* data() const noexcept { return data_; }
  std::size_t size() const noexcept { return size_; }
  std::uint8_t* free_space() noexcept { return data_ + size_; }
  std::size_t room() const noexcept { return capacity_ - size_; }
  void filled(std::size_t count) noexcept { size_ += count; }

  bool reserve(std::size_t capacity) noexcept {
    if (capacity <= capacity_) return true;
    void* grown = std::realloc(data_, capacity);
    if (grown == nullptr) return false;
    data_ = static_cast<std::uint8_t*>(grown);
    capacity_ = capacity;
    return true;
  }
  // Room for `count` more bytes, growing geometrically.
  bool make_room(std::size_t count) noexcept {
    if (count <= room()) return true;
    return reserve(std::min(std::max({2 * capacity_, size_ + count, kMinGrowth}), kMaxInputLength));
  }

 private:
  static constexpr std::size_t kMinGrowth = 64 * 1024;
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// The whole file at `path`. Calls no Node-API function, so that it can run
// on any thread.
Expected<ReadBuffer> read_file(const std::string& path);

// What the parse of a whole file gives the call: a Gif, a failure, or with
// `partial` the Gif of a damaged file's complete frames beside its failure.
struct DecodedFile {
  std::optional<Gif> gif;
  Status error;
};

// The parse that the call's limits ask for (decode_internal, or with
// limits.partial decode_partial, whose Gif is given only where it stands
// for the file). Any thread.
DecodedFile decode_file(const std::uint8_t* data, std::size_t size, const DecodeLimits& limits) noexcept;

// The call's result on the JavaScript thread: the Gif instance, with
// `partial` its `error` (null, or the failure with the index of the frame
// it is in); or the failure.
Expected<napi_value> decoded_value(napi_env env, DecodedFile decoded, const DecodeLimits& limits);

}  // namespace quickgif::binding
