// Glue between the fixtures and the core: decode a byte vector and look at
// the outcome in the shape that assertions want.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quickgif/gif.h"
#include "gif_builder.h"

namespace testgif {

inline quickgif::Result<quickgif::Gif> decode(const ByteVec& file) {
  return quickgif::decode_internal(file.data(), file.size());
}

// The error text, or a marker that cannot be mistaken for one.
inline std::string error_of(const ByteVec& file) {
  auto r = decode(file);
  return r.ok() ? std::string("<decoded>") : r.error();
}

inline std::vector<std::uint8_t> to_vector(const quickgif::IndexStream& s) {
  return std::vector<std::uint8_t>(s.begin(), s.end());
}

// Decodes a one-image file and returns the image's index stream; fails the
// test when the file does not decode to exactly one frame.
inline std::vector<std::uint8_t> indices_of(const ByteVec& file) {
  auto r = decode(file);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
  if (!r.ok()) return {};
  EXPECT_EQ(r->frames.size(), 1u);
  if (r->frames.size() != 1) return {};
  return to_vector(r->frames[0].indexStream);
}

struct TextCase {
  const char* name;
  ByteVec bytes;
  std::string text;
};

inline void expect_texts(const std::vector<TextCase>& cases) {
  for (const auto& c : cases) EXPECT_EQ(error_of(c.bytes), c.text) << c.name;
}

}  // namespace testgif
