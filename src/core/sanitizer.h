// Whether the core is built under the address sanitizer. The cache of freed
// blocks then poisons what it keeps and the free lists of control blocks
// step aside, so that a use after free is still caught; the memory tests
// skip what the sanitizer's own allocator changes. Internal to the core and
// its tests.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define QUICKGIF_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUICKGIF_ASAN 1
#endif
#endif

#if defined(__SANITIZE_THREAD__)
#define QUICKGIF_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QUICKGIF_TSAN 1
#endif
#endif

namespace quickgif::detail {

#ifdef QUICKGIF_ASAN
inline constexpr bool kAddressSanitizer = true;
#else
inline constexpr bool kAddressSanitizer = false;
#endif

// The thread sanitizer's allocator writes what it hands out: a file that
// announces gigabytes of pixels really costs them (and their shadow) there.
#ifdef QUICKGIF_TSAN
inline constexpr bool kThreadSanitizer = true;
#else
inline constexpr bool kThreadSanitizer = false;
#endif

}  // namespace quickgif::detail
