#include "decode_options.h"

#include <string>
#include <string_view>
#include <type_traits>

#include "convert.h"
#include "registry.h"
#include "shell.h"
#include "values.h"

namespace quickgif::binding {

namespace {

// record.<name> into its field of DecodeLimits: a count (lib/ gives
// integers, and Infinity past any bound) or a flag.
template <class Field>
Failure read_field(napi_env env, napi_value record, const char* name, Field& field) {
  napi_value value = nullptr;
  napi_status status = napi_get_named_property(env, record, name, &value);
  if constexpr (std::is_same_v<Field, bool>) {
    if (status == napi_ok) status = napi_get_value_bool(env, value, &field);
  } else {
    static_assert(std::is_same_v<Field, std::uint64_t>);
    double number = 0;
    if (status == napi_ok) status = napi_get_value_double(env, value, &number);
    if (status == napi_ok && !(number >= 0)) status = napi_invalid_arg;
    // Past 2^64 no file can come near; 2^53 and up are exact doubles anyway.
    if (status == napi_ok) field = number >= 18446744073709551616.0 ? UINT64_MAX : static_cast<std::uint64_t>(number);
  }
  // The text is made only on failure: this runs on every call with options.
  if (status != napi_ok) return StatusError(status, texts::kNoOptions.with(std::string(".").append(name)));
  return std::nullopt;
}

// useOptions(reader): the reader of lib/options.js, for the synchronous
// calls, which the caller reaches without going through lib/.
Expected<napi_value> use_options(napi_env env, napi_callback_info info) {
  napi_value args[1] = {nullptr};
  QUICKGIF_TRY(read_args(env, info, args));
  napi_valuetype type = napi_undefined;
  if (napi_typeof(env, args[0], &type) != napi_ok || type != napi_function) {
    return StatusError(napi_function_expected, texts::kNoOptions);
  }
  QUICKGIF_TRY(set_options_reader(env, args[0]));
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
  QUICKGIF_TRY(read_field(env, record, "maxPixels", limits.max_pixels));
  QUICKGIF_TRY(read_field(env, record, "maxFrames", limits.max_frames));
  QUICKGIF_TRY(read_field(env, record, "partial", limits.partial));
  return limits;
}

Expected<DecodeLimits> limits_from_options(napi_env env, napi_value options) {
  napi_valuetype type = napi_undefined;
  if (options == nullptr) return DecodeLimits{};
  QUICKGIF_NAPI(napi_typeof(env, options, &type), texts::kNoOptions);
  if (type != napi_object) return DecodeLimits{};
  napi_value reader = options_reader(env);
  if (reader == nullptr) return StatusError(napi_generic_failure, texts::kNoOptions);
  // The reader's own refusal, or a getter's exception, is left pending and
  // is what the call throws.
  QUICKGIF_LET(record, call_function(env, reader, {&options, 1}, texts::kNoOptions));
  return limits_from_record(env, record);
}

std::span<const napi_property_descriptor> options_functions() noexcept { return kFunctions; }

}  // namespace quickgif::binding
