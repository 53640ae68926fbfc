// De-interlacing: an interlaced image's rows arrive in four passes (every
// eighth row from row 0, every eighth from row 4, every fourth from row 2,
// every second from row 1) and are moved to display order here.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quickgif::detail {

// Moves the first `rows_decoded` rows of `decoded`, in arrival order, to their
// places in `out` (width x height bytes); with `clear`, zeroes the rows that
// the data did not reach, else leaves them as they are (fresh zeroed pages).
void deinterlace(const std::uint8_t* decoded, std::size_t rows_decoded, std::uint8_t* out,
                 std::uint32_t width, std::uint32_t height, bool clear) noexcept;

}  // namespace quickgif::detail
