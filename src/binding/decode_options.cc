#include "decode_options.h"

#include <cmath>
#include <string>
#include <string_view>

#include "convert.h"

namespace quickgif::binding {

namespace {

// What was given instead, without running any of the caller's code: a
// number or a BigInt as JavaScript prints it, anything else by its type.
std::string given(napi_env env, napi_value value) {
  napi_valuetype type = napi_undefined;
  if (napi_typeof(env, value, &type) != napi_ok) return "an unknown value";
  std::string text(kind_name(type));
  if (type != napi_number && type != napi_bigint) return text;
  napi_value printed = nullptr;
  std::size_t length = 0;
  char digits[64] = {};
  if (napi_coerce_to_string(env, value, &printed) == napi_ok &&
      napi_get_value_string_utf8(env, printed, digits, sizeof digits, &length) == napi_ok) {
    text.append(" ").append(digits, length);
  }
  return text;
}

// The texts are made only on failure: these run on every call with options.
StatusError unreadable(napi_status status, std::string_view name) {
  std::string detail(".");
  detail.append(name);
  return StatusError(status, texts::kNoOptions.with(detail));
}

// A non-negative integer or Infinity (UINT64_MAX) for options.<name>.
Expected<std::uint64_t> count_from(napi_env env, napi_value value, std::string_view name) {
  const auto refused = [&] {
    return StatusError(napi_invalid_arg, "options." + std::string(name) + texts::kNotACount.text + given(env, value),
                       texts::kNotACount.kind);
  };
  napi_valuetype type = napi_undefined;
  if (napi_status status = napi_typeof(env, value, &type); status != napi_ok) return unreadable(status, name);
  if (type != napi_number) return refused();
  double number = 0;
  if (napi_status status = napi_get_value_double(env, value, &number); status != napi_ok) {
    return unreadable(status, name);
  }
  if (number == INFINITY) return UINT64_MAX;
  if (!(number >= 0) || std::floor(number) != number) return refused();
  // Past 2^64 no file can come near; 2^53 and up are exact doubles anyway.
  if (number >= 18446744073709551616.0) return UINT64_MAX;
  return static_cast<std::uint64_t>(number);
}

// options.<name> into `bound`, unless it is undefined.
Failure read_count(napi_env env, napi_value options, const char* name, std::uint64_t& bound) {
  napi_value value = nullptr;
  if (napi_status status = napi_get_named_property(env, options, name, &value); status != napi_ok) {
    return unreadable(status, name);
  }
  napi_valuetype type = napi_undefined;
  if (napi_status status = napi_typeof(env, value, &type); status != napi_ok) return unreadable(status, name);
  if (type == napi_undefined) return std::nullopt;
  auto count = count_from(env, value, name);
  if (!count) return std::move(count.error());
  bound = *count;
  return std::nullopt;
}

}  // namespace

Expected<std::uint64_t> max_pixels_from(napi_env env, napi_value value) { return count_from(env, value, "maxPixels"); }

Expected<DecodeLimits> limits_from_options(napi_env env, napi_value options, DecodeLimits defaults) {
  DecodeLimits limits = defaults;
  napi_valuetype type = napi_undefined;
  if (options == nullptr) return limits;
  if (auto failed = check(napi_typeof(env, options, &type), texts::kNoOptions)) return std::move(*failed);
  // Only an object is options. Anything else is an extra argument, ignored
  // as it was before the options came: `buffers.map(Decoder.decodeBuffer)`
  // passes the index there.
  if (type != napi_object) return limits;
  // In this order, each read once: a getter sees the same as before.
  if (auto failed = read_count(env, options, "maxPixels", limits.max_pixels)) return std::move(*failed);
  if (auto failed = read_count(env, options, "maxFrames", limits.max_frames)) return std::move(*failed);
  return limits;
}

}  // namespace quickgif::binding
