// The functions of quickgif/info: readInfo(bufferOrPath), what a file holds
// without its pixels (core/info.h), in the compact form that lib/info.js
// turns into the result objects.
#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "convert.h"
#include "quickgif/info.h"
#include "input.h"
#include "layout.h"
#include "registry.h"
#include "values.h"
#include "quickgif/texts.h"

namespace quickgif::binding {

namespace {

// The numbers cross into JavaScript in a Uint32Array that lib/info.js keeps
// from call to call, and lib/info.js makes the objects: defining properties
// through Node-API one at a time costs far more than object literals do
// (doc/performance.md), and a fresh ArrayBuffer on every call costs the
// engine more than the scan itself. The layout (layout.h): the header's
// fields, then kFrameFields for each frame.
namespace header = layout::info_header;
namespace field = layout::info_frame;
constexpr std::size_t kHeaderFields = header::kCount;
constexpr std::size_t kFrameFields = field::kCount;

void put(std::uint32_t* out, const LogicalScreenDescriptor& lsd) noexcept {
  out[header::width] = lsd.width;
  out[header::height] = lsd.height;
  out[header::globalColorFlag] = lsd.globalColorFlag;
  out[header::colorResolution] = lsd.colorResolution;
  out[header::sortedFlag] = lsd.sortedFlag;
  out[header::globalColorSize] = lsd.globalColorSize;
  out[header::backgroundColorIndex] = lsd.backgroundColorIndex;
  out[header::pixelAspectRatio] = lsd.pixelAspectRatio;
}

void put(std::uint32_t* out, const FrameInfo& frame) noexcept {
  out[field::disposalMethod] = frame.gcd.disposalMethod;
  out[field::userInputFlag] = frame.gcd.userInputFlag;
  out[field::transparentColorFlag] = frame.gcd.transparentColorFlag;
  out[field::delayTime] = frame.gcd.delayTime;
  out[field::transparentColorIndex] = frame.gcd.transparentColorIndex;
  out[field::left] = frame.im.left;
  out[field::top] = frame.im.top;
  out[field::width] = frame.im.width;
  out[field::height] = frame.im.height;
  out[field::interlaceFlag] = frame.im.interlaceFlag;
  out[field::sortFlag] = frame.im.sortFlag;
  out[field::hasImage] = frame.hasImage;
  out[field::localColorTable] = frame.localColorTable;
  out[field::colorTableSize] = frame.colorTableSize;
}

// A Uint32Array for the header and `frames` frames: `scratch` when it is one
// large enough (`fresh` is then undefined), else a new one, which `fresh` is.
struct FieldsArray {
  napi_value fresh = nullptr;
  std::uint32_t* data = nullptr;
  bool is_fresh = false;
};

Expected<FieldsArray> fields_array(napi_env env, napi_value scratch, std::size_t frames) {
  constexpr const texts::Text& kNoArray = texts::kNoUint32Array;
  const std::size_t needed = kHeaderFields + kFrameFields * frames;
  bool is = false;
  napi_typedarray_type type = napi_int8_array;
  std::size_t length = 0;
  void* data = nullptr;
  FieldsArray fields;
  if (napi_is_typedarray(env, scratch, &is) == napi_ok && is &&
      napi_get_typedarray_info(env, scratch, &type, &length, &data, nullptr, nullptr) == napi_ok &&
      type == napi_uint32_array && length >= needed) {
    if (auto failed = check(napi_get_undefined(env, &fields.fresh), texts::kNoUndefined)) {
      return std::move(*failed);
    }
  } else {
    napi_value buffer = nullptr;
    if (auto failed = check(napi_create_arraybuffer(env, needed * sizeof(std::uint32_t), &data, &buffer), kNoArray)) {
      return std::move(*failed);
    }
    if (auto failed = check(napi_create_typedarray(env, napi_uint32_array, needed, buffer, 0, &fields.fresh), kNoArray)) {
      return std::move(*failed);
    }
    fields.is_fresh = true;
  }
  fields.data = static_cast<std::uint32_t*>(data);
  return fields;
}

void put_header(std::uint32_t* out, const GifInfo& info, std::size_t frame_count) noexcept {
  put(out, info.lsd);
  out[header::globalTableSize] = info.globalTableSize;
  out[header::hasLoopCount] = info.loopCount.has_value();
  out[header::loopCount] = info.loopCount.value_or(0);
  out[header::frameCount] = static_cast<std::uint32_t>(frame_count);
}

void put_frames(std::uint32_t* out, const FrameInfo* frames, std::size_t count) noexcept {
  for (std::size_t k = 0; k < count; ++k, out += kFrameFields) put(out, frames[k]);
}

// A file of up to this many frames is scanned once, its frames handed over
// in one array as they were scanned; a file of more is scanned twice, first
// to count its frames, then to hand them over this many at a time, so that
// neither the native side nor the array ever holds them all while
// lib/info.js makes their objects.
constexpr std::size_t kBatchFrames = layout::infoBatchFrames;

// The first scan: the first batch goes into the array; any later one only
// counts.
struct FirstBatch {
  napi_env env;
  napi_value scratch;
  std::optional<FieldsArray> fields;
  Failure failure;
};

bool take_first(void* context, const FrameInfo* frames, std::size_t count) noexcept {
  auto& first = *static_cast<FirstBatch*>(context);
  try {
    auto fields = fields_array(first.env, first.scratch, count);
    if (!fields) {
      first.failure = std::move(fields.error());
      return false;
    }
    first.fields = *fields;
    put_frames(first.fields->data + kHeaderFields, frames, count);
  } catch (const std::bad_alloc&) {
    first.failure = StatusError(napi_generic_failure, texts::kOutOfMemory);
  }
  return false;
}

// The failure of a call into JavaScript, holding its exception, which is
// taken so that none stays pending.
StatusError call_failure(napi_env env, napi_status status) noexcept {
  bool pending = false;
  napi_value exception = nullptr;
  if (napi_is_exception_pending(env, &pending) == napi_ok && pending &&
      napi_get_and_clear_last_exception(env, &exception) == napi_ok) {
    return StatusError::holding(exception, std::string());
  }
  return StatusError(status, std::string());
}

// The second scan: each batch goes into the array and lib/info.js's `take`
// makes its objects.
struct Batches {
  napi_env env;
  std::uint32_t* fields;
  napi_value take;
  Failure failure;
};

bool take_batch(void* context, const FrameInfo* frames, std::size_t count) noexcept {
  auto& batches = *static_cast<Batches*>(context);
  try {
    put_frames(batches.fields + kHeaderFields, frames, count);
    napi_value receiver = nullptr;
    napi_value argument = nullptr;
    napi_value result = nullptr;
    if (auto failed = check(napi_get_undefined(batches.env, &receiver), texts::kNoUndefined)) {
      batches.failure = std::move(*failed);
      return false;
    }
    if (auto failed = check(napi_create_uint32(batches.env, static_cast<std::uint32_t>(count), &argument),
                            texts::kNoNumber)) {
      batches.failure = std::move(*failed);
      return false;
    }
    if (const napi_status status = napi_call_function(batches.env, receiver, batches.take, 1, &argument, &result);
        status != napi_ok) {
      batches.failure = call_failure(batches.env, status);
      return false;
    }
    return true;
  } catch (const std::bad_alloc&) {
    batches.failure = StatusError(napi_generic_failure, texts::kOutOfMemory);
    return false;
  }
}

// The parts that lib/info.js does not make itself: [version, comments,
// fresh], `fresh` the array that holds the numbers unless that is the
// scratch array.
Expected<napi_value> parts_to_js(napi_env env, const GifInfo& info, napi_value fresh) {
  auto version = text_to_js(env, info.version);
  if (!version) return std::move(version.error());
  auto comments = make_array(env, info.comments.size(), [&](std::size_t k) { return text_to_js(env, info.comments[k]); });
  if (!comments) return std::move(comments.error());
  napi_value result = nullptr;
  if (auto failed = check(napi_create_array_with_length(env, 3, &result), texts::kNoArray)) {
    return std::move(*failed);
  }
  const napi_value parts[] = {*version, *comments, fresh};
  for (std::uint32_t k = 0; k < 3; ++k) {
    if (const napi_status status = napi_set_element(env, result, k, parts[k]); status != napi_ok) {
      return element_not_set(status, k);
    }
  }
  return result;
}

// readInfo(input, scratch, begin, take) for lib/info.js: the numbers of the
// header and of the frames cross in a Uint32Array (the layout above), and
// lib/info.js makes the objects. A file of up to kBatchFrames frames has them
// all in that array when the call returns. For a file of more, the call
// first asks `begin(frameCount, fields)`, fields being the array, whether to
// go on (false: it returns undefined at once), then calls `take(count)` for
// each batch of `count` frames that it has put into the array, in file
// order. Either way it returns [version, comments, fresh] (parts_to_js).
Expected<napi_value> scan_to_js(napi_env env, const std::uint8_t* bytes, std::size_t size, napi_value scratch,
                                napi_value begin, napi_value take) {
  FirstBatch first{env, scratch, std::nullopt, std::nullopt};
  std::size_t frame_count = 0;
  auto info = read_info_batches(bytes, size, kBatchFrames, &take_first, &first, false, frame_count);
  if (!info) return StatusError(std::move(info.failure()));
  if (first.failure) return std::move(*first.failure);
  if (frame_count <= kBatchFrames) {
    if (!first.fields) {  // no frames
      auto fields = fields_array(env, scratch, 0);
      if (!fields) return std::move(fields.error());
      first.fields = *fields;
    }
    put_header(first.fields->data, *info, frame_count);
    return parts_to_js(env, *info, first.fields->fresh);
  }

  if (frame_count > kMaxArrayLength) return array_too_long(frame_count);
  // The first batch was a full one: its array holds any batch.
  std::optional<FieldsArray>& fields = first.fields;
  if (!fields) return StatusError(napi_generic_failure, texts::kInternalError);
  put_header(fields->data, *info, frame_count);
  napi_value receiver = nullptr;
  napi_value args[2] = {nullptr, fields->is_fresh ? fields->fresh : scratch};
  napi_value go_on = nullptr;
  if (auto failed = check(napi_get_undefined(env, &receiver), texts::kNoUndefined)) {
    return std::move(*failed);
  }
  if (auto failed = check(napi_create_double(env, static_cast<double>(frame_count), &args[0]),
                          texts::kNoNumber)) {
    return std::move(*failed);
  }
  if (const napi_status status = napi_call_function(env, receiver, begin, 2, args, &go_on); status != napi_ok) {
    return call_failure(env, status);
  }
  bool proceed = false;
  if (auto failed = check(napi_get_value_bool(env, go_on, &proceed), texts::kNoScanAnswer)) {
    return std::move(*failed);
  }
  if (!proceed) return receiver;

  // The parts were taken from the first scan; the second one keeps nothing
  // but the batch in hand.
  Batches batches{env, fields->data, take, std::nullopt};
  std::size_t again = 0;
  auto second = read_info_batches(bytes, size, kBatchFrames, &take_batch, &batches, true, again);
  if (batches.failure) return std::move(*batches.failure);
  if (!second) return StatusError(std::move(second.failure()));
  return parts_to_js(env, *info, fields->fresh);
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

// The bytes of a view, or of the file that a string names, scanned
// (scan_to_js); anything else is refused before any is read.
Expected<napi_value> scan_argument(napi_env env, const napi_value (&args)[4]) {
  napi_valuetype type = napi_undefined;
  if (auto failed = check(napi_typeof(env, args[0], &type), texts::kNoArgumentType)) {
    return std::move(*failed);
  }
  if (type == napi_string) {
    auto path = text_from_js(env, args[0]);
    if (!path) return std::move(path.error());
    auto bytes = read_file(*path);
    if (!bytes) return std::move(bytes.error());
    return scan_to_js(env, bytes->data(), bytes->size(), args[1], args[2], args[3]);
  }
  if (!is_byte_view(env, args[0])) {
    return StatusError(napi_invalid_arg, texts::kReadInfoInputPrefix.with(kind_of(env, args[0])));
  }
  auto input = buffer_input(env, args[0]);
  if (!input) return std::move(input.error());
  return scan_to_js(env, input->data, input->size, args[1], args[2], args[3]);
}

napi_value read_info_callback(napi_env env, napi_callback_info info) {
  napi_value args[4] = {nullptr, nullptr, nullptr, nullptr};
  if (auto failed = read_args(env, info, args)) return throw_status_error(env, std::move(*failed));
  return returned(env, scan_argument(env, args));
}

constexpr napi_property_descriptor kFunctions[] = {
    method<read_info_callback>("readInfo", napi_default),
};

}  // namespace

std::span<const napi_property_descriptor> info_functions() noexcept { return kFunctions; }

}  // namespace quickgif::binding
