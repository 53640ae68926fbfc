// The core's own work, callable from JavaScript, so that the benchmark times
// it in the same process, with the same clock and in the same rounds as the
// JavaScript loops: `decode(buffer)` runs decode_internal on the Buffer's
// bytes, then expands every frame to RGBA and frees it at once, as
// quickgif_bench.cc does; it gives the pixels expanded, or -1 when the file
// does not decode. Machine load that shifts between two steps of a run then
// falls on both figures alike.
//
// For the figures of work on a file decoded once (bench/js/compose.js):
// `open(buffer)` decodes it and gives a handle; `expand(handle)` expands
// every frame into one block reused from call to call, and `compose(handle)`
// composes every screen into one reused screen, the core's own loops with no
// JavaScript around them.
#include <node_api.h>

#include <cstdint>
#include <optional>

#include "quickgif/compose.h"
#include "quickgif/gif.h"

namespace {

// The Buffer that a hook takes as its one argument, decoded; a hook that is
// not given one throws.
std::optional<quickgif::Result<quickgif::Gif>> decoded_argument(napi_env env, napi_callback_info info,
                                                                const char* refusal) {
  std::size_t argc = 1;
  napi_value arg = nullptr;
  void* data = nullptr;
  std::size_t length = 0;
  if (napi_get_cb_info(env, info, &argc, &arg, nullptr, nullptr) != napi_ok ||
      napi_get_buffer_info(env, arg, &data, &length) != napi_ok) {
    napi_throw_type_error(env, nullptr, refusal);
    return std::nullopt;
  }
  return quickgif::decode_internal(static_cast<const std::uint8_t*>(data), length);
}

napi_value decode(napi_env env, napi_callback_info info) {
  auto argument = decoded_argument(env, info, "decode takes a Buffer");
  if (!argument) return nullptr;
  auto& gif = *argument;
  double pixels = -1;
  if (gif) {
    pixels = 0;
    for (const auto& frame : gif->frames) {
      auto rgba = frame.decode();
      if (rgba) pixels += static_cast<double>(frame.indexStream.size());
    }
  }
  napi_value result = nullptr;
  napi_create_double(env, pixels, &result);
  return result;
}

struct Opened {
  quickgif::Gif gif;
};

void finalize_opened(napi_env, void* data, void*) { delete static_cast<Opened*>(data); }

napi_value open(napi_env env, napi_callback_info info) {
  auto argument = decoded_argument(env, info, "open takes a Buffer");
  if (!argument) return nullptr;
  auto& gif = *argument;
  if (!gif) {
    napi_throw_error(env, nullptr, gif.error().c_str());
    return nullptr;
  }
  napi_value handle = nullptr;
  auto* opened = new Opened{std::move(*gif)};
  if (napi_create_external(env, opened, finalize_opened, nullptr, &handle) != napi_ok) delete opened;
  return handle;
}

// Only handles that open() made reach these.
const quickgif::Gif* opened_gif(napi_env env, napi_callback_info info) {
  std::size_t argc = 1;
  napi_value arg = nullptr;
  void* data = nullptr;
  if (napi_get_cb_info(env, info, &argc, &arg, nullptr, nullptr) != napi_ok ||
      napi_get_value_external(env, arg, &data) != napi_ok) {
    napi_throw_type_error(env, nullptr, "takes a handle from open()");
    return nullptr;
  }
  return &static_cast<Opened*>(data)->gif;
}

// Null when the memory cannot be had.
std::uint8_t* reused(std::size_t size) {
  static quickgif::Bytes block;
  if (block.size() < size) {
    auto fresh = quickgif::Bytes::uninitialized(size);
    if (!fresh) return nullptr;
    block = std::move(*fresh);
  }
  return block.data();
}

napi_value number(napi_env env, double value) {
  napi_value result = nullptr;
  napi_create_double(env, value, &result);
  return result;
}

napi_value expand(napi_env env, napi_callback_info info) {
  const quickgif::Gif* gif = opened_gif(env, info);
  if (gif == nullptr) return nullptr;
  double pixels = 0;
  for (const auto& frame : gif->frames) {
    std::uint8_t* out = reused(frame.rgba_size());
    if (out == nullptr || frame.expansion_error()) continue;
    frame.expand_into(out);
    pixels += static_cast<double>(frame.indexStream.size());
  }
  return number(env, pixels);
}

napi_value compose(napi_env env, napi_callback_info info) {
  const quickgif::Gif* gif = opened_gif(env, info);
  if (gif == nullptr) return nullptr;
  quickgif::Composition composition(*gif, quickgif::Backdrop::kTransparent);
  const std::optional<std::size_t> size = composition.screen_bytes();
  if (!size || composition.start()) return number(env, -1);
  std::uint8_t* screen = reused(*size);
  if (screen == nullptr && *size != 0) return number(env, -1);
  double screens = 0;
  while (composition.next(screen)) screens += 1;
  return number(env, screens);
}

}  // namespace

extern "C" NAPI_MODULE_EXPORT napi_value napi_register_module_v1(napi_env env, napi_value exports) {
  const struct {
    const char* name;
    napi_callback callback;
  } functions[] = {{"decode", decode}, {"open", open}, {"expand", expand}, {"compose", compose}};
  for (const auto& [name, callback] : functions) {
    napi_value function = nullptr;
    if (napi_create_function(env, name, NAPI_AUTO_LENGTH, callback, nullptr, &function) == napi_ok) {
      napi_set_named_property(env, exports, name, function);
    }
  }
  return exports;
}
