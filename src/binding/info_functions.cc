// The functions of quickgif/info: readInfo(bufferOrPath), what a file holds
// without its pixels (core/info.h), in the compact form that lib/info.js
// turns into the result objects.
#include <string>
#include <utility>

#include "convert.h"
#include "quickgif/info.h"
#include "input.h"
#include "registry.h"
#include "messages.h"

namespace quickgif::binding {

namespace {

// The numbers cross into JavaScript in a Uint32Array that lib/info.js keeps
// from call to call, and lib/info.js makes the objects: defining properties
// through Node-API costs about 250 ns each (a millisecond for the 259 frames
// of a large animation) where object literals cost nanoseconds, and a fresh
// ArrayBuffer on every call costs the engine more than the scan itself. The
// layout: kHeaderFields numbers, then kFrameFields for each frame, flags as 0
// or 1, each record's fields in the order of its shape (convert.cc);
// lib/info.js reads the same layout.
constexpr std::size_t kHeaderFields = 12;
constexpr std::size_t kFrameFields = 14;

std::uint32_t* put(std::uint32_t* out, const LogicalScreenDescriptor& lsd) noexcept {
  *out++ = lsd.width;
  *out++ = lsd.height;
  *out++ = lsd.globalColorFlag;
  *out++ = lsd.colorResolution;
  *out++ = lsd.sortedFlag;
  *out++ = lsd.globalColorSize;
  *out++ = lsd.backgroundColorIndex;
  *out++ = lsd.pixelAspectRatio;
  return out;
}

std::uint32_t* put(std::uint32_t* out, const FrameInfo& frame) noexcept {
  *out++ = frame.gcd.disposalMethod;
  *out++ = frame.gcd.userInputFlag;
  *out++ = frame.gcd.transparentColorFlag;
  *out++ = frame.gcd.delayTime;
  *out++ = frame.gcd.transparentColorIndex;
  *out++ = frame.im.left;
  *out++ = frame.im.top;
  *out++ = frame.im.width;
  *out++ = frame.im.height;
  *out++ = frame.im.interlaceFlag;
  *out++ = frame.im.sortFlag;
  *out++ = frame.hasImage;
  *out++ = frame.localColorTable;
  *out++ = frame.colorTableSize;
  return out;
}

void put(std::uint32_t* out, const GifInfo& info) noexcept {
  out = put(out, info.lsd);
  *out++ = info.globalTableSize;
  *out++ = info.loopCount.has_value();
  *out++ = info.loopCount.value_or(0);
  *out++ = static_cast<std::uint32_t>(info.frames.size());
  for (const FrameInfo& frame : info.frames) out = put(out, frame);
}

// [version, comments, fields]: the fields go into `scratch` when it is a
// Uint32Array large enough to hold them, and `fields` is then undefined;
// otherwise into a new Uint32Array, which `fields` is.
Expected<napi_value> info_to_js(napi_env env, napi_value scratch, const GifInfo& info) {
  constexpr const char* kNoArray = "Failed to create napi Uint32Array";
  if (info.frames.size() > kMaxArrayLength) return array_too_long(info.frames.size());
  const std::size_t needed = kHeaderFields + kFrameFields * info.frames.size();
  bool is = false;
  napi_typedarray_type type = napi_int8_array;
  std::size_t length = 0;
  void* data = nullptr;
  napi_value fields = nullptr;
  if (napi_is_typedarray(env, scratch, &is) == napi_ok && is &&
      napi_get_typedarray_info(env, scratch, &type, &length, &data, nullptr, nullptr) == napi_ok &&
      type == napi_uint32_array && length >= needed) {
    if (auto failed = check(napi_get_undefined(env, &fields), "Failed to create napi undefined value")) {
      return std::move(*failed);
    }
  } else {
    napi_value buffer = nullptr;
    if (auto failed = check(napi_create_arraybuffer(env, needed * sizeof(std::uint32_t), &data, &buffer), kNoArray)) {
      return std::move(*failed);
    }
    if (auto failed = check(napi_create_typedarray(env, napi_uint32_array, needed, buffer, 0, &fields), kNoArray)) {
      return std::move(*failed);
    }
  }
  put(static_cast<std::uint32_t*>(data), info);

  auto version = text_to_js(env, info.version);
  if (!version) return std::move(version.error());
  auto comments = make_array(env, info.comments.size(), [&](std::size_t k) { return text_to_js(env, info.comments[k]); });
  if (!comments) return std::move(comments.error());
  napi_value result = nullptr;
  if (auto failed = check(napi_create_array_with_length(env, 3, &result), messages::kNoArray)) {
    return std::move(*failed);
  }
  const napi_value parts[] = {*version, *comments, fields};
  for (std::uint32_t k = 0; k < 3; ++k) {
    if (const napi_status status = napi_set_element(env, result, k, parts[k]); status != napi_ok) {
      return element_not_set(status, k);
    }
  }
  return result;
}

// What readInfo was given instead of bytes or a path, for its message.
std::string kind_of(napi_env env, napi_value value) {
  napi_valuetype type = napi_undefined;
  if (napi_typeof(env, value, &type) != napi_ok) return "an unknown value";
  bool is = false;
  if (type == napi_bigint) return "BigInt";
  if (type != napi_object) return std::string(type_name(type));
  if (napi_is_array(env, value, &is) == napi_ok && is) return "Array";
  if (napi_is_arraybuffer(env, value, &is) == napi_ok && is) return "ArrayBuffer";
  return "Object";
}

bool is_byte_view(napi_env env, napi_value value) {
  bool is = false;
  if (napi_is_typedarray(env, value, &is) == napi_ok && is) return true;
  return napi_is_dataview(env, value, &is) == napi_ok && is;
}

// The bytes of a view, or of the file that a string names; anything else is
// refused before any is read.
Expected<Result<GifInfo>> scan_argument(napi_env env, napi_value arg) {
  napi_valuetype type = napi_undefined;
  if (auto failed = check(napi_typeof(env, arg, &type), "Failed to get the type of the argument")) {
    return std::move(*failed);
  }
  if (type == napi_string) {
    auto path = text_from_js(env, arg);
    if (!path) return std::move(path.error());
    auto bytes = read_file(*path);
    if (!bytes) return std::move(bytes.error());
    return read_info(bytes->data(), bytes->size());
  }
  if (!is_byte_view(env, arg)) {
    return StatusError(napi_invalid_arg,
                       "readInfo takes a Buffer, TypedArray, DataView or file path, got " + kind_of(env, arg));
  }
  auto input = buffer_input(env, arg);
  if (!input) return std::move(input.error());
  return read_info(input->data, input->size);
}

napi_value read_info_callback(napi_env env, napi_callback_info info) {
  std::size_t argc = 2;
  napi_value args[2] = {nullptr, nullptr};
  if (auto failed = check(napi_get_cb_info(env, info, &argc, args, nullptr, nullptr),
                          messages::kNoCallInfo)) {
    return throw_status_error(env, std::move(*failed));
  }
  auto scanned = scan_argument(env, args[0]);
  if (!scanned) return throw_status_error(env, std::move(scanned.error()));
  if (!*scanned) return throw_status_error(env, StatusError(napi_generic_failure, scanned->error()));
  auto object = info_to_js(env, args[1], scanned->value());
  if (!object) return throw_status_error(env, std::move(object.error()));
  return *object;
}

constexpr napi_property_descriptor kFunctions[] = {
    {"readInfo", nullptr, &guarded<read_info_callback>, nullptr, nullptr, nullptr, napi_default, nullptr},
};

}  // namespace

std::span<const napi_property_descriptor> info_functions() noexcept { return kFunctions; }

}  // namespace quickgif::binding
