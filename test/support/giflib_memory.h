// giflib opened over bytes in memory, for the comparisons with it (the
// differential test and the benchmark).
#pragma once

#include <gif_lib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace giflib_memory {

struct MemoryInput {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t pos;
};

// giflib pulls its input through this callback; it copies straight out of
// the caller's buffer, as any in-memory source for giflib must.
inline int read_memory(GifFileType* gif, GifByteType* out, int wanted) {
  auto* in = static_cast<MemoryInput*>(gif->UserData);
  std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(wanted), in->size - in->pos);
  std::memcpy(out, in->data + in->pos, n);
  in->pos += n;
  return static_cast<int>(n);
}

struct GifCloser {
  void operator()(GifFileType* gif) const noexcept {
    int error = 0;
    DGifCloseFile(gif, &error);
  }
};
using GifHandle = std::unique_ptr<GifFileType, GifCloser>;

}  // namespace giflib_memory
