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
#include "pixels.h"
#include "registry.h"
#include "shell.h"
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

// A file of up to this many frames is scanned once, its frames handed over
// in one array as they were scanned; a file of more is scanned twice, first
// to count its frames, then to hand them over this many at a time, so that
// neither the native side nor the array ever holds them all while
// lib/info.js makes their objects.
constexpr std::size_t kBatchFrames = layout::infoBatchFrames;

void put_header(std::uint32_t* out, const GifInfo& info, std::size_t frame_count) noexcept {
#define QUICKGIF_PUT(name, source) out[header::name] = static_cast<std::uint32_t>(source);
  QUICKGIF_INFO_HEADER(QUICKGIF_PUT)
#undef QUICKGIF_PUT
}

void put_frames(std::uint32_t* out, const FrameInfo* frames, std::size_t count) noexcept {
  for (const FrameInfo& frame : std::span(frames, count)) {
#define QUICKGIF_PUT(name, source) out[field::name] = static_cast<std::uint32_t>(source);
    QUICKGIF_INFO_FRAME(QUICKGIF_PUT)
#undef QUICKGIF_PUT
    out += kFrameFields;
  }
}

// The Uint32Array that holds the numbers (`array`): `scratch` when it is one
// large enough for the header and `frames` frames (`fresh` is then
// undefined), else a new one, which `fresh` is.
struct FieldsArray {
  napi_value array = nullptr;
  napi_value fresh = nullptr;
  std::uint32_t* data = nullptr;
};

Expected<FieldsArray> fields_array(napi_env env, napi_value scratch, std::size_t frames) {
  const std::size_t needed = kHeaderFields + kFrameFields * frames;
  const Memory memory = memory_of(env, scratch);
  void* data = memory.data;
  FieldsArray fields;
  const bool fits = memory.kind == Memory::kTyped && memory.type == napi_uint32_array;
  if (fits && memory.length / sizeof(std::uint32_t) >= needed) {
    QUICKGIF_NAPI(napi_get_undefined(env, &fields.fresh), texts::kNoUndefined);
    fields.array = scratch;
  } else {
    napi_value buffer = nullptr;
    QUICKGIF_NAPI(napi_create_arraybuffer(env, needed * sizeof(std::uint32_t), &data, &buffer), texts::kNoUint32Array);
    QUICKGIF_NAPI(napi_create_typedarray(env, napi_uint32_array, needed, buffer, 0, &fields.fresh),
                  texts::kNoUint32Array);
    fields.array = fields.fresh;
  }
  fields.data = static_cast<std::uint32_t*>(data);
  return fields;
}

// Where the scans' batches go. The first scan (`take` null) puts the first
// batch into the array and only counts any later one; the second puts each
// batch into that array, which the first batch, a full one, sized, and calls
// lib/info.js's `take(count)` to make its objects.
struct Batches {
  napi_env env;
  napi_value scratch;
  napi_value take = nullptr;
  std::optional<FieldsArray> fields;
  Failure failure;
};

Failure put_batch(Batches& batches, const FrameInfo* frames, std::size_t count) {
  if (!batches.fields) {
    QUICKGIF_LET(fields, fields_array(batches.env, batches.scratch, count));
    batches.fields = fields;
  }
  put_frames(batches.fields->data + kHeaderFields, frames, count);
  if (batches.take == nullptr) return std::nullopt;
  QUICKGIF_LET(argument, number(batches.env, static_cast<double>(count)));
  // A throw of `take` stays pending, and is what readInfo throws.
  auto called = call_function(batches.env, batches.take, {&argument, 1}, texts::kNoFunction);
  if (!called) return std::move(called.error());
  return std::nullopt;
}

bool take_batch(void* context, const FrameInfo* frames, std::size_t count) noexcept {
  auto& batches = *static_cast<Batches*>(context);
  try {
    batches.failure = put_batch(batches, frames, count);
  } catch (const std::bad_alloc&) {
    batches.failure = StatusError(napi_generic_failure, texts::kOutOfMemory);
  }
  return !batches.failure && batches.take != nullptr;
}

// readInfo(input, scratch, begin, take) for lib/info.js: the numbers of the
// header and of the frames cross in a Uint32Array (the layout above), and
// lib/info.js makes the objects. A file of up to kBatchFrames frames has them
// all in that array when the call returns. For a file of more, the call
// first asks `begin(frameCount, fields)`, fields being the array, whether to
// go on (false: it returns undefined at once), then calls `take(count)` for
// each batch of `count` frames that it has put into the array, in file
// order. Either way it returns [version, comments, fresh], `fresh` the array
// that holds the numbers unless that is the scratch array.
Expected<napi_value> scan_to_js(napi_env env, const std::uint8_t* bytes, std::size_t size, napi_value scratch,
                                napi_value begin, napi_value take) {
  Batches batches{env, scratch, nullptr, std::nullopt, std::nullopt};
  std::size_t frame_count = 0;
  auto info = read_info_batches(bytes, size, kBatchFrames, &take_batch, &batches, false, frame_count);
  if (!info) return StatusError(std::move(info.failure()));
  if (batches.failure) return std::move(*batches.failure);
  if (!batches.fields) {  // no frames
    if (frame_count != 0) return StatusError(napi_generic_failure, texts::kInternalError);
    QUICKGIF_LET(fields, fields_array(env, scratch, 0));
    batches.fields = fields;
  }
  const FieldsArray& fields = *batches.fields;
  put_header(fields.data, *info, frame_count);
  if (frame_count > kBatchFrames) {
    if (frame_count > kMaxArrayLength) return array_too_long(frame_count);
    QUICKGIF_LET(count, number(env, static_cast<double>(frame_count)));
    const napi_value args[] = {count, fields.array};
    QUICKGIF_LET(go_on, call_function(env, begin, args, texts::kNoFunction));
    bool proceed = false;
    QUICKGIF_NAPI(napi_get_value_bool(env, go_on, &proceed), texts::kNoScanAnswer);
    if (!proceed) return undefined_value(env);
    // The parts were taken from the first scan; the second one keeps nothing
    // but the batch in hand.
    batches.take = take;
    std::size_t again = 0;
    auto second = read_info_batches(bytes, size, kBatchFrames, &take_batch, &batches, true, again);
    if (batches.failure) return std::move(*batches.failure);
    if (!second) return StatusError(std::move(second.failure()));
  }
  QUICKGIF_LET(version, text_to_js(env, info->version));
  QUICKGIF_LET(comments, make_array(env, info->comments.size(), [&](std::size_t k) {
    return text_to_js(env, info->comments[k]);
  }));
  return array_of(env, {version, comments, fields.fresh});
}

// The bytes of a view, or of the file that a string names, scanned
// (scan_to_js); lib/info.js has refused anything else.
Expected<napi_value> read_info(napi_env env, napi_callback_info info) {
  napi_value args[4] = {nullptr, nullptr, nullptr, nullptr};
  QUICKGIF_TRY(read_args(env, info, args));
  napi_valuetype type = napi_undefined;
  QUICKGIF_NAPI(napi_typeof(env, args[0], &type), texts::kNoArgumentType);
  if (type == napi_string) {
    QUICKGIF_LET(path, text_from_js(env, args[0]));
    QUICKGIF_LET(bytes, read_file(path));
    return scan_to_js(env, bytes.data(), bytes.size(), args[1], args[2], args[3]);
  }
  QUICKGIF_LET(input, buffer_input(env, args[0]));
  return scan_to_js(env, input.data, input.size, args[1], args[2], args[3]);
}

constexpr napi_property_descriptor kFunctions[] = {
    method<read_info>("readInfo", napi_default),
};

}  // namespace

std::span<const napi_property_descriptor> info_functions() noexcept { return kFunctions; }

}  // namespace quickgif::binding
