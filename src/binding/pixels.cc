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
  // Handled apart because to_chars would write "nan" and "inf", not the JavaScript spellings.
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
  if (value == 0) return "0";  // -0 too, as JavaScript prints it
  char text[32];
  // Without a precision, to_chars gives the shortest text that reads back as the same double, such
  // as "-1" or "1.5". That is at most 24 characters, so the 32 here suffice and the error code is
  // not looked at.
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

}  // namespace

Memory memory_of(napi_env env, napi_value value) {
  Memory memory;
  bool is = false;
  void* data = nullptr;
  napi_value buffer = nullptr;
  std::size_t length = 0, offset = 0;
  if (napi_is_typedarray(env, value, &is) == napi_ok && is) {
    if (napi_get_typedarray_info(env, value, &memory.type, &length, &data, &buffer, &offset) != napi_ok) return memory;
    if (const std::size_t size = typed_array_kind(memory.type).element_size; size != 0) {
      length *= size;
    } else if (napi_get_buffer_info(env, value, &data, &length) != napi_ok) {
      return Memory{};
    }
    memory.kind = Memory::kTyped;
  } else if (napi_is_dataview(env, value, &is) == napi_ok && is) {
    if (napi_get_dataview_info(env, value, &length, &data, &buffer, &offset) != napi_ok) return memory;
    memory.kind = Memory::kDataView;
  } else if (napi_is_arraybuffer(env, value, &is) == napi_ok && is) {
    if (napi_get_arraybuffer_info(env, value, &data, &length) != napi_ok) return memory;
    memory.kind = Memory::kArrayBuffer;
    buffer = value;
  } else {
    return memory;
  }
  // Views are over an ArrayBuffer or a SharedArrayBuffer, and Node-API tells
  // only the first.
  bool plain = false, detached = false;
  memory.shared = napi_is_arraybuffer(env, buffer, &plain) == napi_ok && !plain;
  memory.detached = !memory.shared && (napi_is_detached_arraybuffer(env, buffer, &detached) != napi_ok || detached);
  // A view of a resizable ArrayBuffer shrunk below it has no bytes.
  memory.data = static_cast<std::uint8_t*>(data);
  memory.length = data == nullptr ? 0 : length;
  return memory;
}

StatusError node_error(napi_env env, NodeCode code, std::string message) {
  constexpr std::string_view kCodes[] = {"ERR_INVALID_ARG_TYPE", "ERR_INVALID_ARG_VALUE", "ERR_OUT_OF_RANGE",
                                         "ERR_INVALID_STATE"};
  const std::string_view code_text = kCodes[static_cast<int>(code)];
  napi_value code_value = nullptr, text = nullptr, error = nullptr;
  if (napi_create_string_utf8(env, code_text.data(), code_text.size(), &code_value) == napi_ok &&
      napi_create_string_utf8(env, message.data(), message.size(), &text) == napi_ok) {
    const napi_status made = code == NodeCode::kOutOfRange     ? napi_create_range_error(env, code_value, text, &error)
                             : code == NodeCode::kInvalidState ? napi_create_error(env, code_value, text, &error)
                                                               : napi_create_type_error(env, code_value, text, &error);
    if (made == napi_ok) return StatusError::made(error, ErrorKind::kArgument, std::move(message));
  }
  return StatusError(napi_generic_failure, std::move(message), ErrorKind::kArgument);
}

namespace {

std::string memory_name(const Memory& memory) {
  switch (memory.kind) {
    case Memory::kTyped: return std::string(typed_array_kind(memory.type).name);
    case Memory::kDataView: return "DataView";
    case Memory::kArrayBuffer: return "ArrayBuffer";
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
  const Memory memory = memory_of(env, value);
  if (memory.kind != Memory::kNone) {
    return article(memory_name(memory)) + " of " + std::to_string(memory.length) + " bytes";
  }
  if (is_shared_array_buffer(env, value)) return "a SharedArrayBuffer";
  return "Object";
}

// "decodeInto: " and what follows it.
std::string named(std::string_view call, std::string_view text) {
  std::string named(call);
  return named.append(": ").append(text);
}

}  // namespace

Expected<Memory> caller_bytes(napi_env env, napi_value value, Accepted accepted, Argument argument, Shared shared) {
  const Memory memory = memory_of(env, value);
  const bool fits = accepted == Accepted::kAnyView ? memory.kind != Memory::kNone
                                                   : memory.kind == Memory::kTyped && memory.type == napi_uint8_array;
  if (!fits) {
    const auto& text = accepted == Accepted::kAnyView ? texts::kNotAView : texts::kNotAUint8Array;
    return node_error(env, NodeCode::kInvalidArgType, named(argument.call, argument.name) + text.text +
                                                          described(env, value));
  }
  if (memory.shared && shared == Shared::kRefused) {
    return node_error(env, NodeCode::kInvalidArgValue, named(argument.call, argument.name) + texts::kSharedView.text +
                                                           article(memory_name(memory)) + " over one");
  }
  if (memory.detached) {
    const char* whose = memory.kind == Memory::kArrayBuffer ? " that is detached" : " whose ArrayBuffer is detached";
    return node_error(env, NodeCode::kInvalidArgValue, named(argument.call, argument.name) +
                                                           texts::kDetachedView.text + article(memory_name(memory)) +
                                                           whose);
  }
  return memory;
}

namespace {

// The offset into a caller's target (undefined: 0), named `offset_name`
// after `call`'s prefix.
Expected<std::size_t> target_offset(napi_env env, napi_value offset_value, std::string_view call,
                                    std::string_view offset_name) {
  napi_valuetype type = napi_undefined;
  if (napi_typeof(env, offset_value, &type) != napi_ok) return StatusError(napi_generic_failure, texts::kNoCallInfo);
  if (type == napi_undefined) return std::size_t{0};
  double value = 0;
  // Past 2^53 no offset is exact, and no memory is that large.
  if (type == napi_number && napi_get_value_double(env, offset_value, &value) == napi_ok && value >= 0 &&
      value <= 9007199254740991.0 && std::trunc(value) == value) {
    return static_cast<std::size_t>(value);
  }
  const std::string text = named(call, offset_name) + texts::kBadOffset.text + described(env, offset_value);
  return node_error(env, type == napi_number ? NodeCode::kOutOfRange : NodeCode::kInvalidArgType, text);
}

// The target taken as frame.decodeInto takes it, and the offset: the bytes
// from there on of `frame`'s RGBA, checked last, or else of all of `gif`'s.
Expected<TargetBytes> target_of(napi_env env, napi_value target, napi_value offset_value, std::string_view call,
                                std::string_view offset_name, Shared shared, const Frame* frame, const Gif* gif) {
  QUICKGIF_LET(memory, caller_bytes(env, target, Accepted::kAnyView, {call, "target"}, shared));
  QUICKGIF_LET(offset, target_offset(env, offset_value, call, offset_name));
  if (auto error = frame != nullptr ? frame->expansion_error() : std::nullopt) return StatusError(std::move(*error));
  const std::uint64_t size = frame != nullptr ? frame->rgba_size() : gif->rgba_size();
  if (offset > memory.length || memory.length - offset < size) {
    return node_error(env, NodeCode::kOutOfRange,
                      named(call, texts::kTargetTooSmallPrefix.text) + std::to_string(memory.length) +
                          " bytes, too few for the " + std::to_string(size) + " bytes of " +
                          (frame != nullptr ? "this frame's" : "the frames'") + " RGBA at offset " +
                          std::to_string(offset));
  }
  return memory.at(offset, static_cast<std::size_t>(size));
}

}  // namespace

Expected<TargetBytes> frame_target_of(napi_env env, const Frame& frame, napi_value target, napi_value offset,
                                      std::string_view name, Shared shared) {
  return target_of(env, target, offset, name, "", shared, &frame, nullptr);
}

Expected<TargetBytes> frames_target_of(napi_env env, const Gif& gif, napi_value target, napi_value offset,
                                       std::string_view name, std::string_view offset_name) {
  return target_of(env, target, offset, name, offset_name, Shared::kTaken, nullptr, &gif);
}

Expected<napi_value> frame_into(napi_env env, const Frame& frame, napi_value target, napi_value offset) {
  QUICKGIF_LET(into, frame_target_of(env, frame, target, offset, "decodeInto", Shared::kRefused));
  if (into.size != 0) frame.expand_into(into.data);
  return number(env, static_cast<double>(into.size));
}

}  // namespace quickgif::binding
