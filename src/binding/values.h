// The small Node-API value builders and readers that every function file
// uses: a Number, an Array of given values, the arguments of a call. Defined
// here: they run on every member call.
#pragma once

#include <node_api.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>

#include "quickgif/texts.h"
#include "status_error.h"

namespace quickgif::binding {

inline Expected<napi_value> number(napi_env env, double value) {
  napi_value out = nullptr;
  QUICKGIF_NAPI(napi_create_double(env, value, &out), texts::kNoNumber);
  return out;
}

// An Array of `values`, in order.
inline Expected<napi_value> array_of(napi_env env, std::span<const napi_value> values) {
  napi_value array = nullptr;
  QUICKGIF_NAPI(napi_create_array_with_length(env, values.size(), &array), texts::kNoArray);
  for (std::uint32_t k = 0; k < values.size(); ++k) QUICKGIF_NAPI(napi_set_element(env, array, k, values[k]), texts::kNoArray);
  return array;
}
inline Expected<napi_value> array_of(napi_env env, std::initializer_list<napi_value> values) {
  return array_of(env, std::span<const napi_value>(values.begin(), values.size()));
}

// An Array of Numbers.
inline Expected<napi_value> numbers_array(napi_env env, std::span<const double> numbers) {
  napi_value array = nullptr;
  QUICKGIF_NAPI(napi_create_array_with_length(env, numbers.size(), &array), texts::kNoArray);
  for (std::uint32_t k = 0; k < numbers.size(); ++k) {
    QUICKGIF_LET(value, number(env, numbers[k]));
    QUICKGIF_NAPI(napi_set_element(env, array, k, value), texts::kNoArray);
  }
  return array;
}

inline napi_value undefined_value(napi_env env) noexcept {
  napi_value out = nullptr;
  napi_get_undefined(env, &out);
  return out;
}

inline bool is_undefined(napi_env env, napi_value value) noexcept {
  napi_valuetype type = napi_undefined;
  return napi_typeof(env, value, &type) == napi_ok && type == napi_undefined;
}

// `true` is true; anything else, false.
inline bool truthy(napi_env env, napi_value value) noexcept {
  bool flag = false;
  napi_get_value_bool(env, value, &flag);
  return flag;
}

// Up to N arguments of a call (those not given are undefined).
template <std::size_t N>
Failure read_args(napi_env env, napi_callback_info info, napi_value (&args)[N]) {
  std::size_t argc = N;
  return check(napi_get_cb_info(env, info, &argc, args, nullptr, nullptr), texts::kNoCallInfo);
}

}  // namespace quickgif::binding
