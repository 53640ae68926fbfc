// The options object that Decoder.decodeBuffer and Decoder.decodePath take
// as their second argument, and quickgif/promises passes on.
#pragma once

#include <node_api.h>

#include "quickgif/gif.h"
#include "status_error.h"

namespace quickgif::binding {

// `options` not an object (undefined, null, a number, ...): the defaults.
// Otherwise an object whose `maxFrames`, when not undefined, keeps only the
// file's first frames, and whose `maxPixels`,
// when not undefined, bounds the pixels of all images together (see
// max_pixels_from). Read before anything else of the call, so that a getter
// on it cannot change what the call has already looked at.
Expected<DecodeLimits> limits_from_options(napi_env env, napi_value options, DecodeLimits defaults = {});

// What quickgif/promises decodes by default: as sharp's limitInputPixels,
// 0x3FFF x 0x3FFF. Made for servers, where a 40-byte upload can announce a
// 65535 x 65535 image; maxPixels: Infinity lifts it.
inline constexpr std::uint64_t kDefaultAsyncMaxPixels = 0x3FFFull * 0x3FFF;

// A non-negative integer, or Infinity for no bound.
Expected<std::uint64_t> max_pixels_from(napi_env env, napi_value value);

}  // namespace quickgif::binding
