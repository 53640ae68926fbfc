// The allocation of Shared's control blocks (shared.cc): small per-thread
// free lists instead of malloc, since a small file's decode makes one for
// every table and stream and malloc's own bookkeeping weighs on it.
#pragma once

#include <cstddef>
#include <memory>

namespace quickgif::detail {

constexpr std::size_t kPooledMax = 64;
void* pooled_allocate(std::size_t bytes);                    // throws std::bad_alloc
void pooled_deallocate(void* p, std::size_t bytes) noexcept;

template <class T>
struct PooledAllocator {
  using value_type = T;
  PooledAllocator() noexcept = default;
  template <class U>
  PooledAllocator(const PooledAllocator<U>&) noexcept {}  // NOLINT(google-explicit-constructor): rebinding

  T* allocate(std::size_t n) {
    if (n == 1 && sizeof(T) <= kPooledMax) return static_cast<T*>(pooled_allocate(sizeof(T)));
    return std::allocator<T>().allocate(n);
  }
  void deallocate(T* p, std::size_t n) noexcept {
    if (n == 1 && sizeof(T) <= kPooledMax) return pooled_deallocate(p, sizeof(T));
    std::allocator<T>().deallocate(p, n);
  }
  template <class U>
  bool operator==(const PooledAllocator<U>&) const noexcept { return true; }
};

}  // namespace quickgif::detail
