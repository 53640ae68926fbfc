// A file of a few dozen bytes can announce images of 65535 x 65535. Each index
// stream is allocated once at its final size, and the part that the data never
// writes must stay untouched zero pages, or such a file exhausts the machine.
#include <sys/resource.h>

#include <gtest/gtest.h>

#include "gif.h"
#include "gif_builder.h"

namespace {

using namespace testgif;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Ten images of 65535 x 4096 (256 MiB each), ten frames that all stay alive,
// with or without an extension each (interlaced every other one then). Small
// enough that a regression fails here instead of exhausting the machine.
constexpr std::uint16_t kWidth = 65535, kHeight = 4096;

ByteVec huge_images(bool with_extensions) {
  GifBuilder gif;
  gif.start(kWidth, kHeight);
  for (int k = 0; k < 10; ++k) {
    if (with_extensions) gif.gce();
    // Two pixels of data (clear, 1, 1, end at 3 bits), then the terminator.
    gif.descriptor(kWidth, kHeight, with_extensions && k % 2 ? 0x40 : 0x00).image_data(2, pack_codes({4, 1, 1, 5}, 3));
  }
  return gif.trailer().bytes();
}

TEST(MemoryTest, HugeAnnouncedImagesCostNoResidentMemory) {
  if (kSanitized) GTEST_SKIP() << "the sanitizer's allocator touches what it hands out";
  for (bool with_extensions : {false, true}) {
    const ByteVec file = huge_images(with_extensions);
    ASSERT_LT(file.size(), 250u);
    const long before = peak_rss_kib();
    auto gif = quickgif::decode_internal(file.data(), file.size());
    ASSERT_TRUE(gif.ok()) << gif.error();
    ASSERT_EQ(gif->frames.size(), 10u);
    for (const quickgif::Frame& frame : gif->frames) {
      ASSERT_EQ(frame.indexStream.size(), std::size_t(kWidth) * kHeight);
      EXPECT_EQ(frame.indexStream[0], 1);
      EXPECT_EQ(frame.indexStream[1], 1);
      EXPECT_EQ(frame.indexStream[frame.indexStream.size() - 1], 0);
    }
    // Copies, as JavaScript gets them, share the streams: nothing more is written.
    const quickgif::Gif copy = *gif;
    EXPECT_TRUE(copy == *gif);
    // Up to 5 GiB of streams; a few pages of them are ever written.
    EXPECT_LT(peak_rss_kib() - before, 64 * 1024) << (with_extensions ? "with extensions" : "images alone");
  }
}

}  // namespace
