/*
 * Fills display rows in the order the passes visit them, copying decoded rows consecutively.
 */
#include "interlace.h"

#include <cstring>

namespace quickgif::detail {

void deinterlace(const std::uint8_t* decoded, std::size_t rows_decoded, std::uint8_t* out,
                 std::uint32_t width, std::uint32_t height, bool clear) noexcept {
  struct Pass {
    std::uint32_t first, step;
  };
  static constexpr Pass kPasses[] = {{0, 8}, {4, 8}, {2, 4}, {1, 2}};
  // Counts rows across all passes: at height 10 the order is 0, 8, 4, 2, 6, 1, 3, 5, 7, 9, so
  // decoded row 3 lands on row 2.
  std::size_t row = 0;
  for (const Pass& pass : kPasses) {
    for (std::size_t y = pass.first; y < height; y += pass.step) {
      if (row < rows_decoded) {
        std::memcpy(out + y * width, decoded + row * width, width);
      } else if (clear) {
        std::memset(out + y * width, 0, width);
      } else {
        // `row` never decreases, so no later pass has data either.
        return;
      }
      ++row;
    }
  }
}

}  // namespace quickgif::detail
