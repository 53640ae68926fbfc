// Well-formedness of the three text fields of a GIF file: the signature, the
// version and the application identifier; and comments made well-formed.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "quickgif/result.h"

namespace quickgif::detail {

// Nothing when `bytes` is well-formed UTF-8; otherwise a corrupt file's
// failure, one of
//   "invalid utf-8 sequence of {n} bytes from index {i}"
//   "incomplete utf-8 byte sequence from index {i}"
// where i counts the leading bytes that form complete characters and n is the
// length of the maximal subpart of the ill-formed sequence at i (the unit that
// one U+FFFD would replace).
Status check_utf8(std::span<const std::uint8_t> bytes);

// `bytes` with every ill-formed sequence replaced by U+FFFD, one for each
// maximal subpart: what the WHATWG TextDecoder (and Buffer#toString) gives.
std::string to_valid_utf8(std::span<const std::uint8_t> bytes);

}  // namespace quickgif::detail
