#include "pixels.h"

#include <charconv>
#include <cmath>
#include <string>

#include "convert.h"
#include "host_limits.h"
#include "quickgif/texts.h"
#include "shell.h"
#include "values.h"

namespace quickgif::binding {

namespace {

// `streaming`: the Buffer is one of many made at once, so its bytes will not
// be read again soon.
Expected<napi_value> make_buffer(napi_env env, const Frame& frame, bool streaming) {
  std::uint8_t* start = nullptr;
  auto buffer = unwritten_buffer(env, frame.rgba_size(), start);
  if (buffer && start != nullptr) frame.expand_into(start, streaming);
  return buffer;
}

}  // namespace

// Refuses what the host cannot make: Node would throw for a Buffer beyond its
// largest, and it aborts the process when the memory of one it agreed to make
// cannot be had.
Failure check_sizes(std::span<const Frame> frames) {
  if (auto error = allocation_error(frames, max_buffer_length())) return StatusError(std::move(*error));
  return std::nullopt;
}

Expected<napi_value> frame_to_buffer(napi_env env, const Frame& frame) {
  QUICKGIF_TRY(check_sizes({&frame, 1}));
  return make_buffer(env, frame, false);
}

Expected<napi_value> frames_to_buffers(napi_env env, std::span<const Frame> frames) {
  QUICKGIF_TRY(check_sizes(frames));
  return make_array(env, frames.size(), [env, frames](std::size_t k) { return make_buffer(env, frames[k], true); });
}

// Expects a size that check_sizes has let through.
Expected<napi_value> unwritten_buffer(napi_env env, std::size_t size, std::uint8_t*& start) {
  void* data = nullptr;
  napi_value buffer = nullptr;
  QUICKGIF_NAPI(napi_create_buffer(env, size, size != 0 ? &data : nullptr, &buffer), texts::kNoBuffer);
  start = size != 0 ? static_cast<std::uint8_t*>(data) : nullptr;
  return buffer;
}

namespace {

// The name and element size of each napi_typedarray_type, in its order.
struct TypedArrayKind {
  std::string_view name;
  std::size_t element_size;
};
constexpr TypedArrayKind kTypedArrays[] = {
    {"Int8Array", 1},    {"Uint8Array", 1},    {"Uint8ClampedArray", 1}, {"Int16Array", 2},
    {"Uint16Array", 2},  {"Int32Array", 4},    {"Uint32Array", 4},       {"Float32Array", 4},
    {"Float64Array", 8}, {"BigInt64Array", 8}, {"BigUint64Array", 8}, {"Float16Array", 2},
};
// A type that this table does not know yet has no element size here (0):
// its bytes are asked of the host.
TypedArrayKind typed_array_kind(napi_typedarray_type type) noexcept {
  const auto k = static_cast<std::size_t>(type);
  return k < std::size(kTypedArrays) ? kTypedArrays[k] : TypedArrayKind{"TypedArray", 0};
}

std::string number_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
  if (value == 0) return "0";  // -0 too, as JavaScript prints it
  char text[32];
  const auto end = std::to_chars(text, text + sizeof text, value).ptr;
  return std::string(text, end);
}

// Node-API 8 cannot tell a SharedArrayBuffer from any other object; the
// shell asks its own byteLength getter. Only ever asked on the way to a
// refusal.
bool is_shared_array_buffer(napi_env env, napi_value value) {
  auto test = shell_part(env, Shell::kIsSharedArrayBuffer, texts::kNoFunction);
  auto result = test ? call_function(env, *test, {&value, 1}, texts::kNoFunction) : std::move(test);
  bool shared = false;
  if (result && napi_get_value_bool(env, *result, &shared) == napi_ok) return shared;
  bool pending = false;
  napi_value ignored = nullptr;
  if (napi_is_exception_pending(env, &pending) == napi_ok && pending) napi_get_and_clear_last_exception(env, &ignored);
  return false;
}

// The errors of JavaScript's own argument checks, with Node's codes: a
// RangeError for ERR_OUT_OF_RANGE, a TypeError for any other.
StatusError js_error(napi_env env, std::string_view code_text, std::string message) {
  const bool range = code_text == "ERR_OUT_OF_RANGE";
  napi_value code = nullptr, text = nullptr, error = nullptr;
  if (napi_create_string_utf8(env, code_text.data(), code_text.size(), &code) == napi_ok &&
      napi_create_string_utf8(env, message.data(), message.size(), &text) == napi_ok &&
      (range ? napi_create_range_error(env, code, text, &error) : napi_create_type_error(env, code, text, &error)) ==
          napi_ok) {
    return StatusError::made(error, ErrorKind::kArgument, std::move(message));
  }
  return StatusError(napi_invalid_arg, std::move(message));
}

}  // namespace

View view_of(napi_env env, napi_value value) {
  View view;
  bool is = false;
  std::size_t length = 0;
  void* data = nullptr;
  std::size_t offset = 0;
  if (napi_is_typedarray(env, value, &is) == napi_ok && is) {
    if (napi_get_typedarray_info(env, value, &view.type, &length, &data, &view.buffer, &offset) != napi_ok) return view;
    view.kind = View::kTyped;
    if (const std::size_t size = typed_array_kind(view.type).element_size; size != 0) {
      length *= size;
    } else if (napi_get_buffer_info(env, value, &data, &length) != napi_ok) {
      return View{};
    }
  } else if (napi_is_dataview(env, value, &is) == napi_ok && is) {
    if (napi_get_dataview_info(env, value, &length, &data, &view.buffer, &offset) != napi_ok) return view;
    view.kind = View::kDataView;
  } else if (napi_is_arraybuffer(env, value, &is) == napi_ok && is) {
    if (napi_get_arraybuffer_info(env, value, &data, &length) != napi_ok) return view;
    view.kind = View::kArrayBuffer;
    view.buffer = value;
  }
  view.bytes = {static_cast<std::uint8_t*>(data), length};
  return view;
}

namespace {

std::string view_name(const View& view) {
  switch (view.kind) {
    case View::kTyped: return std::string(typed_array_kind(view.type).name);
    case View::kDataView: return "DataView";
    case View::kArrayBuffer: return "ArrayBuffer";
    default: return "value";
  }
}

std::string article(const std::string& name) {
  // "a Uint8Array": the names that start with U are said with a consonant.
  const bool vowel = !name.empty() && std::string_view("AEIO").find(name[0]) != std::string_view::npos;
  return (vowel ? "an " : "a ") + name;
}

// A value as messages name it: "Number -1", "String", "a Float32Array of 8
// bytes", "a SharedArrayBuffer"; runs no JavaScript of the caller's.
std::string described(napi_env env, napi_value value) {
  napi_valuetype type = napi_undefined;
  if (napi_typeof(env, value, &type) != napi_ok) return "Unknown";
  if (type == napi_number) {
    double number = 0;
    napi_get_value_double(env, value, &number);
    return "Number " + number_text(number);
  }
  if (type != napi_object) return std::string(kind_name(type));
  const View view = view_of(env, value);
  if (view.kind != View::kNone) return article(view_name(view)) + " of " + std::to_string(view.bytes.length) + " bytes";
  if (is_shared_array_buffer(env, value)) return "a SharedArrayBuffer";
  return "Object";
}

}  // namespace

StatusError range_error(napi_env env, std::string message) {
  return js_error(env, "ERR_OUT_OF_RANGE", std::move(message));
}

Expected<CallerBytes> caller_bytes(napi_env env, napi_value value, Accepted accepted, std::string_view what) {
  const View view = view_of(env, value);
  const bool fits = accepted == Accepted::kAnyView ? view.kind != View::kNone
                                                   : view.kind == View::kTyped && view.type == napi_uint8_array;
  if (!fits) {
    std::string message(what);
    message += accepted == Accepted::kAnyView ? texts::kNotAView.text : texts::kNotAUint8Array.text;
    return js_error(env, "ERR_INVALID_ARG_TYPE", message + described(env, value));
  }
  bool is_plain = false;
  if (napi_is_arraybuffer(env, view.buffer, &is_plain) != napi_ok || !is_plain) {
    return js_error(env, "ERR_INVALID_ARG_VALUE",
                      std::string(what) + texts::kSharedView.text + article(view_name(view)) + " over one");
  }
  bool detached = false;
  if (napi_is_detached_arraybuffer(env, view.buffer, &detached) != napi_ok || detached) {
    return js_error(env, "ERR_INVALID_ARG_VALUE",
                      std::string(what) + texts::kDetachedView.text + article(view_name(view)) +
                          (view.kind == View::kArrayBuffer ? " that is detached" : " whose ArrayBuffer is detached"));
  }
  // A view of a resizable ArrayBuffer shrunk below it has no bytes.
  if (view.bytes.data == nullptr) return CallerBytes{nullptr, 0};
  return view.bytes;
}

Expected<std::size_t> target_offset(napi_env env, napi_value offset_value, std::string_view prefix) {
  napi_valuetype type = napi_undefined;
  if (napi_typeof(env, offset_value, &type) != napi_ok) return StatusError(napi_generic_failure, texts::kNoCallInfo);
  if (type == napi_undefined) return std::size_t{0};
  const std::string text = std::string(prefix) + texts::kBadOffset.text;
  if (type != napi_number) return js_error(env, "ERR_INVALID_ARG_TYPE", text + described(env, offset_value));
  double value = 0;
  napi_get_value_double(env, offset_value, &value);
  // Past 2^53 no offset is exact, and no memory is that large.
  if (!(value >= 0 && value <= 9007199254740991.0 && std::trunc(value) == value)) {
    return range_error(env, text + described(env, offset_value));
  }
  return static_cast<std::size_t>(value);
}

StatusError target_too_small(napi_env env, std::string_view prefix, std::size_t length, std::uint64_t size,
                             std::size_t offset, std::string_view whose) {
  return range_error(env, std::string(prefix) + texts::kTargetTooSmallPrefix.text + std::to_string(length) +
                              " bytes, too few for the " + std::to_string(size) + " bytes of " + std::string(whose) +
                              " RGBA at offset " + std::to_string(offset));
}

StatusError wrong_screen_size(napi_env env, std::uint32_t width, std::uint32_t height, std::size_t size,
                              std::size_t length) {
  return range_error(env, texts::kWrongScreenSizePrefix.text + std::to_string(width) + " x " +
                              std::to_string(height) + " = " + std::to_string(size) + " bytes, got a Uint8Array of " +
                              std::to_string(length) + " bytes");
}

Expected<napi_value> frame_into(napi_env env, const Frame& frame, napi_value target, napi_value offset_value) {
  QUICKGIF_LET(memory, caller_bytes(env, target, Accepted::kAnyView, "decodeInto: target"));
  QUICKGIF_LET(offset, target_offset(env, offset_value, "decodeInto: "));
  if (auto error = frame.expansion_error()) return StatusError(std::move(*error));
  const std::size_t size = frame.rgba_size();
  if (offset > memory.length || memory.length - offset < size) {
    return target_too_small(env, "decodeInto: ", memory.length, size, offset);
  }
  if (size != 0) frame.expand_into(memory.data + offset);
  return number(env, static_cast<double>(size));
}

}  // namespace quickgif::binding
