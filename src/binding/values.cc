#include "values.h"

#include <cstdint>

namespace quickgif::binding {

Expected<napi_value> number(napi_env env, double value) {
  napi_value out = nullptr;
  QUICKGIF_NAPI(napi_create_double(env, value, &out), texts::kNoNumber);
  return out;
}

Expected<napi_value> array_of(napi_env env, std::span<const napi_value> values) {
  napi_value array = nullptr;
  QUICKGIF_NAPI(napi_create_array_with_length(env, values.size(), &array), texts::kNoArray);
  for (std::uint32_t k = 0; k < values.size(); ++k) QUICKGIF_NAPI(napi_set_element(env, array, k, values[k]), texts::kNoArray);
  return array;
}

Expected<napi_value> numbers_array(napi_env env, std::span<const double> numbers) {
  napi_value array = nullptr;
  QUICKGIF_NAPI(napi_create_array_with_length(env, numbers.size(), &array), texts::kNoArray);
  for (std::uint32_t k = 0; k < numbers.size(); ++k) {
    QUICKGIF_LET(value, number(env, numbers[k]));
    QUICKGIF_NAPI(napi_set_element(env, array, k, value), texts::kNoArray);
  }
  return array;
}

napi_value undefined_value(napi_env env) noexcept {
  napi_value out = nullptr;
  napi_get_undefined(env, &out);
  return out;
}

bool is_undefined(napi_env env, napi_value value) noexcept {
  napi_valuetype type = napi_undefined;
  return napi_typeof(env, value, &type) == napi_ok && type == napi_undefined;
}

bool truthy(napi_env env, napi_value value) noexcept {
  bool flag = false;
  napi_get_value_bool(env, value, &flag);
  return flag;
}

}  // namespace quickgif::binding
