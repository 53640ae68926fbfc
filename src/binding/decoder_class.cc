// The callbacks of Decoder, the two ways in, from a Buffer and from a file;
// and the internal functions that lib/ needs of the module as a whole: the
// limit a Gif was decoded under (maxPixelsOf), what the running Node can
// make (useHost, hostLimits).
#include <limits>
#include <string>
#include <utility>

#include "convert.h"
#include "decode_options.h"
#include "host_limits.h"
#include "input.h"
#include "registry.h"
#include "values.h"
#include "quickgif/texts.h"

namespace quickgif::binding {

namespace {

// The static methods take their input and an options object (undefined when
// not given), and ignore `this`.
Expected<napi_value> decode_buffer(napi_env env, napi_callback_info info) {
  napi_value args[2] = {nullptr, nullptr};
  QUICKGIF_TRY(read_args(env, info, args));
  QUICKGIF_LET(limits, limits_from_options(env, args[1]));
  QUICKGIF_LET(input, buffer_input(env, args[0]));
  DecodedFile decoded = decode_file(input.data, input.size, limits);
  input.copy = Bytes();
  return decoded_value(env, std::move(decoded), limits);
}

Expected<napi_value> decode_path(napi_env env, napi_callback_info info) {
  napi_value args[2] = {nullptr, nullptr};
  QUICKGIF_TRY(read_args(env, info, args));
  QUICKGIF_LET(limits, limits_from_options(env, args[1]));
  QUICKGIF_LET(path, text_from_js(env, args[0]));
  QUICKGIF_LET(bytes, read_file(path));
  // The file's bytes go with the lambda, as soon as the parse is done.
  DecodedFile decoded = [file = std::move(bytes), &limits] { return decode_file(file.data(), file.size(), limits); }();
  return decoded_value(env, std::move(decoded), limits);
}

// maxPixelsOf(gif): the maxPixels that the file was decoded under, Infinity
// for none; quickgif/compose counts its screens against it by default.
Expected<napi_value> max_pixels_of(napi_env env, napi_callback_info info) {
  napi_value args[1] = {nullptr};
  QUICKGIF_TRY(read_args(env, info, args));
  QUICKGIF_LET(limits, decode_limits_of(env, args[0]));
  return number(env, limits.max_pixels == UINT64_MAX ? std::numeric_limits<double>::infinity()
                                                     : static_cast<double>(limits.max_pixels));
}

// useHost(heapRoom, buffer.constants.MAX_LENGTH) (lib/heap.js): what the
// running Node can make, asked before the module makes many objects or a
// large Buffer (host_limits.h).
Expected<napi_value> use_host(napi_env env, napi_callback_info info) {
  napi_value args[2] = {nullptr, nullptr};
  QUICKGIF_TRY(read_args(env, info, args));
  napi_valuetype type = napi_undefined;
  double max_length = 0;
  if (napi_typeof(env, args[0], &type) != napi_ok || type != napi_function ||
      napi_get_value_double(env, args[1], &max_length) != napi_ok) {
    return StatusError(napi_invalid_arg, texts::kBadHost);
  }
  QUICKGIF_TRY(set_heap_room(env, args[0]));
  set_max_buffer_length(max_length);
  return setter_result(env);
}

// hostLimits(): [the largest Buffer the module makes, the largest file it
// reads], as this process has them.
Expected<napi_value> host_limits(napi_env env, napi_callback_info) {
  const double limits[2] = {static_cast<double>(max_buffer_length()), static_cast<double>(kMaxInputLength)};
  return numbers_array(env, limits);
}

constexpr napi_property_descriptor kFunctions[] = {
    method<max_pixels_of>("maxPixelsOf", napi_default),
    method<use_host>("useHost", napi_default),
    method<host_limits>("hostLimits", napi_default),
};

constexpr napi_property_descriptor kMembers[] = {
    method<decode_buffer>("decodeBuffer", kStaticMember),
    method<decode_path>("decodePath", kStaticMember),
};

}  // namespace

std::span<const napi_property_descriptor> decoder_members() noexcept { return kMembers; }
std::span<const napi_property_descriptor> decoder_functions() noexcept { return kFunctions; }

}  // namespace quickgif::binding
