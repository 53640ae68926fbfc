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

// The static methods take their input and an options object, and ignore
// `this`.
struct Arguments {
  napi_value input = nullptr;
  napi_value options = nullptr;  // undefined when not given
};

Expected<Arguments> decoder_arguments(napi_env env, napi_callback_info info) {
  std::size_t argc = 2;
  napi_value args[2] = {nullptr, nullptr};
  if (auto failed = check(napi_get_cb_info(env, info, &argc, args, nullptr, nullptr),
                          texts::kNoCallInfo)) {
    return std::move(*failed);
  }
  return Arguments{args[0], args[1]};
}

// Takes the input by value so that it is released as soon as the parse is done.
template <class Input>
DecodedFile decode_consuming(Input input, const DecodeLimits& limits) noexcept {
  return decode_file(input.data(), input.size(), limits);
}

napi_value decode_buffer(napi_env env, napi_callback_info info) {
  auto args = decoder_arguments(env, info);
  if (!args) return throw_status_error(env, std::move(args.error()));
  auto limits = limits_from_options(env, args->options);
  if (!limits) return throw_status_error(env, std::move(limits.error()));
  auto input = buffer_input(env, args->input);
  if (!input) return throw_status_error(env, std::move(input.error()));
  DecodedFile decoded = decode_file(input->data, input->size, *limits);
  input->copy = Bytes();
  return returned(env, decoded_value(env, std::move(decoded), *limits));
}

napi_value decode_path(napi_env env, napi_callback_info info) {
  auto args = decoder_arguments(env, info);
  if (!args) return throw_status_error(env, std::move(args.error()));
  auto limits = limits_from_options(env, args->options);
  if (!limits) return throw_status_error(env, std::move(limits.error()));
  auto path = text_from_js(env, args->input);
  if (!path) return throw_status_error(env, std::move(path.error()));
  auto bytes = read_file(*path);
  if (!bytes) return throw_status_error(env, std::move(bytes.error()));
  return returned(env, decoded_value(env, decode_consuming(std::move(*bytes), *limits), *limits));
}

// maxPixelsOf(gif): the maxPixels that the file was decoded under, Infinity
// for none; quickgif/compose counts its screens against it by default.
napi_value max_pixels_of(napi_env env, napi_callback_info info) {
  napi_value args[1] = {nullptr};
  if (auto failed = read_args(env, info, args)) return throw_status_error(env, std::move(*failed));
  auto limits = decode_limits_of(env, args[0]);
  if (!limits) return throw_status_error(env, std::move(limits.error()));
  return returned(env, number(env, limits->max_pixels == UINT64_MAX ? std::numeric_limits<double>::infinity()
                                                                     : static_cast<double>(limits->max_pixels)));
}

// useHost(v8.getHeapStatistics, buffer.constants.MAX_LENGTH): what the
// running Node can make, asked before the module makes many objects or a
// large Buffer (host_limits.h).
napi_value use_host(napi_env env, napi_callback_info info) {
  napi_value args[2] = {nullptr, nullptr};
  if (auto failed = read_args(env, info, args)) return throw_status_error(env, std::move(*failed));
  napi_valuetype type = napi_undefined;
  double max_length = 0;
  if (napi_typeof(env, args[0], &type) != napi_ok || type != napi_function ||
      napi_get_value_double(env, args[1], &max_length) != napi_ok) {
    return throw_status_error(env, StatusError(napi_invalid_arg, texts::kBadHost));
  }
  if (auto failed = set_heap_statistics(env, args[0])) return throw_status_error(env, std::move(*failed));
  set_max_buffer_length(max_length);
  return setter_result(env);
}

// hostLimits(): [the largest Buffer the module makes, the largest file it
// reads], as this process has them.
napi_value host_limits(napi_env env, napi_callback_info) {
  const double limits[2] = {static_cast<double>(max_buffer_length()), static_cast<double>(kMaxInputLength)};
  return returned(env, numbers_array(env, limits));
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
