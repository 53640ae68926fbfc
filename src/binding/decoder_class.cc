// The callbacks of Decoder: the two ways in, from a Buffer and from a file.
#include <string>
#include <utility>

#include "convert.h"
#include "decode_options.h"
#include "input.h"
#include "registry.h"
#include "messages.h"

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
                          messages::kNoCallInfo)) {
    return std::move(*failed);
  }
  return Arguments{args[0], args[1]};
}

// Takes the input by value so that it is released as soon as the parse is done.
template <class Input>
Result<Gif> decode_consuming(Input input, const DecodeLimits& limits) noexcept {
  return decode_internal(input.data(), input.size(), limits);
}

napi_value gif_instance(napi_env env, Result<Gif> decoded) {
  if (!decoded) return throw_status_error(env, StatusError(napi_generic_failure, decoded.error()));
  auto instance = create_class_instance(env, std::move(decoded.value()));
  if (!instance) return throw_status_error(env, std::move(instance.error()));
  return *instance;
}

napi_value decode_buffer(napi_env env, napi_callback_info info) {
  auto args = decoder_arguments(env, info);
  if (!args) return throw_status_error(env, std::move(args.error()));
  auto limits = limits_from_options(env, args->options);
  if (!limits) return throw_status_error(env, std::move(limits.error()));
  auto input = buffer_input(env, args->input);
  if (!input) return throw_status_error(env, std::move(input.error()));
  Result<Gif> decoded = decode_internal(input->data, input->size, *limits);
  input->copy = Bytes();
  return gif_instance(env, std::move(decoded));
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
  return gif_instance(env, decode_consuming(std::move(*bytes), *limits));
}

constexpr napi_property_descriptor kMembers[] = {
    method<decode_buffer>("decodeBuffer", kStaticMember),
    method<decode_path>("decodePath", kStaticMember),
};

}  // namespace

std::span<const napi_property_descriptor> decoder_members() noexcept { return kMembers; }

}  // namespace quickgif::binding
