// The blocks that Bytes frees, kept for the next Bytes of the same size.
//
// A decode allocates every index stream at once and frees them together;
// glibc gives a freed run of that size back to the system, and the next
// decode then pays a page fault for every 4 KiB it writes, many times what
// writing a page already mapped costs (doc/performance.md). Kept blocks are
// reused instead, within bounds:
//   - only blocks of kMinCached to kMaxCached bytes, matched by exact size,
//     so that a reused block is no larger than asked and the accounting of
//     Bytes stays exact; larger blocks go back to the system at once;
//   - at most kCachedBytes (block_cache.h) in all, for the whole process, so
//     that a stream freed on one thread (a JavaScript finalizer) serves an
//     allocation on another (a worker decoding);
//   - a request that finds no block of its size first hands kept blocks of
//     at least its size back to malloc, which can then serve it from them: a
//     caller that keeps what it decodes, or moves to other sizes, drains the
//     cache instead of holding it on top of new memory.
// Blocks only ever come from Bytes::uninitialized: zeroed blocks stay fresh
// calloc pages, which a huge announced image needs to cost nothing.
#include "quickgif/bytes.h"

#include <array>
#include <cstring>
#include <cstdlib>
#include <mutex>
#include <new>

#include "block_cache.h"
#include "sanitizer.h"

#ifdef QUICKGIF_ASAN
#include <sanitizer/asan_interface.h>
#endif

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quickgif::detail {
namespace {

// Distinct sizes kept at once; an animation's frames mostly share a few.
constexpr std::size_t kBins = 32;

// A kept block holds the next block of its bin in its first bytes; the rest
// is poisoned under the address sanitizer, so that a use after free is still
// caught.
struct Link {
  std::uint8_t* next;
};

void poison(std::uint8_t* p, std::size_t size) noexcept {
#ifdef QUICKGIF_ASAN
  ASAN_POISON_MEMORY_REGION(p + sizeof(Link), size - sizeof(Link));
#else
  (void)p;
  (void)size;
#endif
}

void unpoison(std::uint8_t* p, std::size_t size) noexcept {
#ifdef QUICKGIF_ASAN
  ASAN_UNPOISON_MEMORY_REGION(p, size);
#else
  (void)p;
  (void)size;
#endif
}

std::uint8_t* next_of(std::uint8_t* p) noexcept {
  Link link;
  std::memcpy(&link, p, sizeof link);
  return link.next;
}

void set_next(std::uint8_t* p, std::uint8_t* next) noexcept {
  const Link link{next};
  std::memcpy(p, &link, sizeof link);
}

struct Bin {
  std::size_t size = 0;  // of every block in it; any size while empty
  std::uint8_t* head = nullptr;
};

class BlockCache {
 public:
  std::uint8_t* take(std::size_t size) noexcept {
    std::uint8_t* drained = nullptr;  // freed outside the lock
    std::uint8_t* found = nullptr;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (bytes_ == 0) return nullptr;
      if (Bin* bin = find(size); bin != nullptr && bin->head != nullptr) {
        found = bin->head;
        bin->head = next_of(found);
        bytes_ -= size;
      } else {
        drained = drain(size);
      }
    }
    if (found != nullptr) {
      unpoison(found, size);
      return found;
    }
    while (drained != nullptr) {
      std::uint8_t* next = next_of(drained);
      std::free(drained);
      drained = next;
    }
    return nullptr;
  }

  std::size_t bytes() noexcept {
    std::lock_guard<std::mutex> lock(mutex_);
    return bytes_;
  }

  bool keep(std::uint8_t* p, std::size_t size) noexcept {
    std::lock_guard<std::mutex> lock(mutex_);
    if (kCachedBytes - bytes_ < size) return false;
    Bin* bin = find(size);
    if (bin == nullptr) {
      for (Bin& b : bins_) {
        if (b.head == nullptr) {
          bin = &b;
          bin->size = size;
          break;
        }
      }
    }
    if (bin == nullptr) return false;
    set_next(p, bin->head);
    poison(p, size);
    bin->head = p;
    bytes_ += size;
    return true;
  }

 private:
  Bin* find(std::size_t size) noexcept {
    for (Bin& b : bins_) {
      if (b.size == size && b.head != nullptr) return &b;
    }
    return nullptr;
  }

  // Takes kept blocks of at least `size` bytes in all out of the cache, or
  // all of them, and returns them as one list for the caller to free.
  std::uint8_t* drain(std::size_t size) noexcept {
    std::uint8_t* list = nullptr;
    std::size_t taken = 0;
    for (Bin& b : bins_) {
      while (b.head != nullptr && taken < size) {
        std::uint8_t* p = b.head;
        b.head = next_of(p);
        unpoison(p, b.size);
        set_next(p, list);
        list = p;
        taken += b.size;
        bytes_ -= b.size;
      }
      if (taken >= size) break;
    }
    return list;
  }

  std::mutex mutex_;
  std::size_t bytes_ = 0;
  std::array<Bin, kBins> bins_{};
};

// Never destroyed: threads may still free blocks while the process exits.
// Without the memory for it, nothing is kept.
BlockCache* cache() noexcept {
  static BlockCache* const instance = new (std::nothrow) BlockCache;
  return instance;
}

}  // namespace

std::uint8_t* take_cached_block(std::size_t size) noexcept {
  BlockCache* c = cache();
  return c != nullptr ? c->take(size) : nullptr;
}

bool keep_freed_block(std::uint8_t* p, std::size_t size) noexcept {
  BlockCache* c = cache();
  return c != nullptr && c->keep(p, size);
}

std::size_t cached_bytes() noexcept {
  BlockCache* c = cache();
  return c != nullptr ? c->bytes() : 0;
}

}  // namespace quickgif::detail

namespace quickgif {

void copy_bytes(std::uint8_t* out, const std::uint8_t* in, std::size_t size, bool streaming) noexcept {
  // Below this the copy fits in the cache anyway.
  constexpr std::size_t kStreamingFrom = std::size_t(256) << 10;
#if defined(__SSE2__)
  if (streaming && size >= kStreamingFrom) {
    const std::size_t head = (16 - (reinterpret_cast<std::uintptr_t>(out) & 15)) & 15;
    std::memcpy(out, in, head);
    std::size_t k = head;
    for (; k + 64 <= size; k += 64) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + k));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + k + 16));
      const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + k + 32));
      const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + k + 48));
      _mm_stream_si128(reinterpret_cast<__m128i*>(out + k), a);
      _mm_stream_si128(reinterpret_cast<__m128i*>(out + k + 16), b);
      _mm_stream_si128(reinterpret_cast<__m128i*>(out + k + 32), c);
      _mm_stream_si128(reinterpret_cast<__m128i*>(out + k + 48), d);
    }
    _mm_sfence();
    std::memcpy(out + k, in + k, size - k);
    return;
  }
#else
  (void)streaming;
  (void)kStreamingFrom;
#endif
  if (size != 0) std::memcpy(out, in, size);
}

std::uint8_t* Bytes::take_block(std::size_t size) noexcept {
  if (detail::cacheable(size)) {
    if (std::uint8_t* kept = detail::take_cached_block(size)) return kept;
  }
  return static_cast<std::uint8_t*>(std::malloc(size));
}

void Bytes::give_block(std::uint8_t* p, std::size_t size) noexcept {
  if (!detail::cacheable(size) || !detail::keep_freed_block(p, size)) std::free(p);
}

}  // namespace quickgif
