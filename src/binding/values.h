// The small Node-API value builders and readers that every function file
// uses: a Number, an Array of given values, the arguments of a call.
#pragma once

#include <node_api.h>

#include <cstddef>
#include <initializer_list>
#include <span>

#include "quickgif/texts.h"
#include "status_error.h"

namespace quickgif::binding {

Expected<napi_value> number(napi_env env, double value);

// An Array of `values`, in order.
Expected<napi_value> array_of(napi_env env, std::span<const napi_value> values);
inline Expected<napi_value> array_of(napi_env env, std::initializer_list<napi_value> values) {
  return array_of(env, std::span<const napi_value>(values.begin(), values.size()));
}

// An Array of Numbers.
Expected<napi_value> numbers_array(napi_env env, std::span<const double> numbers);

napi_value undefined_value(napi_env env) noexcept;
bool is_undefined(napi_env env, napi_value value) noexcept;
// `true` is true; anything else, false.
bool truthy(napi_env env, napi_value value) noexcept;

// What a callback returns: the value, or its failure thrown.
inline napi_value returned(napi_env env, Expected<napi_value> value) {
  return value ? *value : throw_status_error(env, std::move(value.error()));
}

// Up to N arguments of a call (those not given are undefined).
template <std::size_t N>
Failure read_args(napi_env env, napi_callback_info info, napi_value (&args)[N]) {
  std::size_t argc = N;
  return check(napi_get_cb_info(env, info, &argc, args, nullptr, nullptr), texts::kNoCallInfo);
}

}  // namespace quickgif::binding
