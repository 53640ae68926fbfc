// The cache of freed Bytes blocks (bytes.cc): Bytes::uninitialized takes a
// block of the size it needs from it, and a Bytes that lets its block go
// offers it back.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quickgif::detail {

// Sizes outside these bounds never reach the cache: below, malloc reuses
// freed memory well by itself; above, a block goes back to the system.
constexpr std::size_t kMinCached = std::size_t(4) << 10;
constexpr std::size_t kMaxCached = std::size_t(4) << 20;
constexpr bool cacheable(std::size_t size) noexcept { return size >= kMinCached && size <= kMaxCached; }
// A block of exactly `size` bytes that Bytes freed before, contents
// unspecified, or nothing.
std::uint8_t* take_cached_block(std::size_t size) noexcept;
// Whether the cache took the block; if not, the caller frees it.
bool keep_freed_block(std::uint8_t* p, std::size_t size) noexcept;
// Bytes of the blocks kept now, for all threads.
std::size_t cached_bytes() noexcept;
constexpr std::size_t kCachedBytes = std::size_t(64) << 20;  // the most they may reach

}  // namespace quickgif::detail
