// The callbacks of Decoder: the two ways in, from a Buffer and from a file.
#include <string>
#include <utility>

#include "convert.h"
#include "input.h"
#include "registry.h"

namespace quickgif::binding {

namespace {

// The static methods take their one argument and ignore `this`.
Expected<napi_value> single_argument(napi_env env, napi_callback_info info) {
  std::size_t argc = 1;
  napi_value arg = nullptr;
  if (auto failed = check(napi_get_cb_info(env, info, &argc, &arg, nullptr, nullptr),
                          "Failed to initialize napi function call.")) {
    return std::move(*failed);
  }
  return arg;
}

// Takes the input by value so that it is released as soon as the parse is done.
template <class Input>
Result<Gif> decode_consuming(Input input) noexcept {
  return decode_internal(input.data(), input.size());
}

napi_value gif_instance(napi_env env, Result<Gif> decoded) {
  if (!decoded) return throw_status_error(env, StatusError(napi_generic_failure, decoded.error()));
  auto instance = create_class_instance(env, std::move(decoded.value()));
  if (!instance) return throw_status_error(env, std::move(instance.error()));
  return *instance;
}

napi_value decode_buffer(napi_env env, napi_callback_info info) {
  auto arg = single_argument(env, info);
  if (!arg) return throw_status_error(env, std::move(arg.error()));
  auto input = buffer_input(env, *arg);
  if (!input) return throw_status_error(env, std::move(input.error()));
  Result<Gif> decoded = decode_internal(input->data, input->size);
  input->copy = Bytes();
  return gif_instance(env, std::move(decoded));
}

napi_value decode_path(napi_env env, napi_callback_info info) {
  auto arg = single_argument(env, info);
  if (!arg) return throw_status_error(env, std::move(arg.error()));
  auto path = text_from_js(env, *arg);
  if (!path) return throw_status_error(env, std::move(path.error()));
  auto bytes = read_file(*path);
  if (!bytes) return throw_status_error(env, std::move(bytes.error()));
  return gif_instance(env, decode_consuming(std::move(*bytes)));
}

constexpr napi_property_descriptor kMembers[] = {
    method<decode_buffer>("decodeBuffer", kStaticMember),
    method<decode_path>("decodePath", kStaticMember),
};

}  // namespace

std::span<const napi_property_descriptor> decoder_members() noexcept { return kMembers; }

}  // namespace quickgif::binding
