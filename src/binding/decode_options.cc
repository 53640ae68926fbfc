#include "decode_options.h"

#include <string>
#include <string_view>
#include <type_traits>

#include "registry.h"

namespace quickgif::binding {

namespace {

// The texts are made only on failure: these run on every call with options.
StatusError unreadable(napi_status status, std::string_view name) {
  std::string detail(".");
  detail.append(name);
  return StatusError(status, texts::kNoOptions.with(detail));
}

// record.<name> into its field of DecodeLimits: a count (lib/ gives
// integers, and Infinity past any bound) or a flag.
template <class Field>
Failure read_field(napi_env env, napi_value record, const char* name, Field& field) {
  napi_value value = nullptr;
  if (napi_status status = napi_get_named_property(env, record, name, &value); status != napi_ok) {
    return unreadable(status, name);
  }
  if constexpr (std::is_same_v<Field, bool>) {
    if (napi_status status = napi_get_value_bool(env, value, &field); status != napi_ok) return unreadable(status, name);
  } else {
    static_assert(std::is_same_v<Field, std::uint64_t>);
    double number = 0;
    if (napi_status status = napi_get_value_double(env, value, &number); status != napi_ok) {
      return unreadable(status, name);
    }
    if (!(number >= 0)) return unreadable(napi_invalid_arg, name);
    // Past 2^64 no file can come near; 2^53 and up are exact doubles anyway.
    field = number >= 18446744073709551616.0 ? UINT64_MAX : static_cast<std::uint64_t>(number);
  }
  return std::nullopt;
}

// useOptions(reader): the reader of lib/options.js, for the synchronous
// calls, which the caller reaches without going through lib/.
napi_value use_options(napi_env env, napi_callback_info info) {
  std::size_t argc = 1;
  napi_value reader = nullptr;
  napi_valuetype type = napi_undefined;
  if (auto failed = check(napi_get_cb_info(env, info, &argc, &reader, nullptr, nullptr), texts::kNoCallInfo)) {
    return throw_status_error(env, std::move(*failed));
  }
  if (napi_typeof(env, reader, &type) != napi_ok || type != napi_function) {
    return throw_status_error(env, StatusError(napi_function_expected, texts::kNoOptions));
  }
  if (auto failed = set_options_reader(env, reader)) return throw_status_error(env, std::move(*failed));
  return setter_result(env);
}

constexpr napi_property_descriptor kFunctions[] = {
    method<use_options>("useOptions", napi_default),
};

}  // namespace

Expected<DecodeLimits> limits_from_record(napi_env env, napi_value record) {
  DecodeLimits limits;
  napi_valuetype type = napi_undefined;
  if (napi_typeof(env, record, &type) != napi_ok || type != napi_object) {
    return StatusError(napi_object_expected, texts::kNoOptions);
  }
  // One line an option, as lib/options.js lists them.
  if (auto failed = read_field(env, record, "maxPixels", limits.max_pixels)) return std::move(*failed);
  if (auto failed = read_field(env, record, "maxFrames", limits.max_frames)) return std::move(*failed);
  if (auto failed = read_field(env, record, "partial", limits.partial)) return std::move(*failed);
  return limits;
}

Expected<DecodeLimits> limits_from_options(napi_env env, napi_value options) {
  napi_valuetype type = napi_undefined;
  if (options == nullptr) return DecodeLimits{};
  if (auto failed = check(napi_typeof(env, options, &type), texts::kNoOptions)) return std::move(*failed);
  if (type != napi_object) return DecodeLimits{};
  napi_value reader = options_reader(env);
  napi_value receiver = nullptr;
  napi_value record = nullptr;
  if (reader == nullptr) return StatusError(napi_generic_failure, texts::kNoOptions);
  if (auto failed = check(napi_get_undefined(env, &receiver), texts::kNoOptions)) return std::move(*failed);
  // The reader's own refusal, or a getter's exception, is left pending and
  // is what the call throws.
  if (auto failed = check(napi_call_function(env, receiver, reader, 1, &options, &record), texts::kNoOptions)) {
    return std::move(*failed);
  }
  return limits_from_record(env, record);
}

std::span<const napi_property_descriptor> options_functions() noexcept { return kFunctions; }

}  // namespace quickgif::binding
