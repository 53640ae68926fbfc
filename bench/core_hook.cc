// The core's own work, callable from JavaScript, so that the benchmark times
// it in the same process, with the same clock and in the same rounds as the
// JavaScript loops: `decode(buffer)` runs decode_internal on the Buffer's
// bytes, then expands every frame to RGBA and frees it at once, as
// quickgif_bench.cc does; it gives the pixels expanded, or -1 when the file
// does not decode. Machine load that shifts between two steps of a run then
// falls on both figures alike.
#include <node_api.h>

#include <cstdint>

#include "quickgif/gif.h"

namespace {

napi_value decode(napi_env env, napi_callback_info info) {
  std::size_t argc = 1;
  napi_value arg = nullptr;
  void* data = nullptr;
  std::size_t length = 0;
  if (napi_get_cb_info(env, info, &argc, &arg, nullptr, nullptr) != napi_ok ||
      napi_get_buffer_info(env, arg, &data, &length) != napi_ok) {
    napi_throw_type_error(env, nullptr, "decode takes a Buffer");
    return nullptr;
  }
  auto gif = quickgif::decode_internal(static_cast<const std::uint8_t*>(data), length);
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

}  // namespace

extern "C" NAPI_MODULE_EXPORT napi_value napi_register_module_v1(napi_env env, napi_value exports) {
  napi_value function = nullptr;
  if (napi_create_function(env, "decode", NAPI_AUTO_LENGTH, decode, nullptr, &function) == napi_ok) {
    napi_set_named_property(env, exports, "decode", function);
  }
  return exports;
}
