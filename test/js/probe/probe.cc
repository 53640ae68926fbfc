// A test build of the addon: the classes are defined only when `init` is
// called, and a few hooks reach the conversions, the error throwing and the
// instance factory directly, which the public classes reach only through
// their members.
#include <string>

#include "convert.h"
#include "pixels.h"
#include "registry.h"

namespace quickgif::binding {
namespace {

template <std::size_t N>
Expected<std::array<napi_value, N>> arguments(napi_env env, napi_callback_info info) {
  std::array<napi_value, N> args{};
  std::size_t argc = N;
  if (auto failed = check(napi_get_cb_info(env, info, &argc, args.data(), nullptr, nullptr), "probe: arguments")) {
    return std::move(*failed);
  }
  return args;
}

// init(target): defines the classes on `target` as the module entry does.
Expected<napi_value> init(napi_env env, napi_callback_info info) {
  QUICKGIF_LET(args, arguments<1>(env, info));
  return init_module(env, args[0]);
}

template <class Record>
Expected<napi_value> record_round_trip(napi_env env, napi_value value) {
  QUICKGIF_LET(record, object_to_record<Record>(env, value));
  return record_to_object(env, record);
}

// record(shapeName, value): the object read into a record and back.
Expected<napi_value> record(napi_env env, napi_callback_info info) {
  QUICKGIF_LET(args, arguments<2>(env, info));
  QUICKGIF_LET(shape, text_from_js(env, args[0]));
  napi_value value = args[1];
  if (shape == "LogicalScreenDescriptor") return record_round_trip<LogicalScreenDescriptor>(env, value);
  if (shape == "ImageDescriptor") return record_round_trip<ImageDescriptor>(env, value);
  if (shape == "GraphicsControlExtension") return record_round_trip<GraphicsControlExtension>(env, value);
  if (shape == "Color") return record_round_trip<Color>(env, value);
  return StatusError(napi_invalid_arg, "probe: unknown shape");
}

template <class List>
Expected<napi_value> list_round_trip(napi_env env, napi_callback_info info) {
  QUICKGIF_LET(args, arguments<1>(env, info));
  QUICKGIF_LET(list, array_to_list<List>(env, args[0]));
  return list_to_array(env, list);
}

Expected<napi_value> text(napi_env env, napi_callback_info info) {
  QUICKGIF_LET(args, arguments<1>(env, info));
  QUICKGIF_LET(value, text_from_js(env, args[0]));
  return text_to_js(env, value);
}

template <class Record>
Expected<napi_value> make(napi_env env, napi_callback_info) {
  return create_class_instance(env, Record{});
}

// throwStatus(status, message): throws exactly what a failing callback would.
Expected<napi_value> throw_status(napi_env env, napi_callback_info info) {
  QUICKGIF_LET(args, arguments<2>(env, info));
  std::uint32_t status = 0;
  napi_get_value_uint32(env, args[0], &status);
  QUICKGIF_LET(message, text_from_js(env, args[1]));
  return StatusError(static_cast<napi_status>(status), std::move(message));
}

// failAfter(fn): calls fn, then fails as a callback would; whatever fn threw
// must be what JavaScript sees.
Expected<napi_value> fail_after(napi_env env, napi_callback_info info) {
  QUICKGIF_LET(args, arguments<1>(env, info));
  napi_value receiver = nullptr;
  napi_value ignored = nullptr;
  napi_get_undefined(env, &receiver);
  napi_call_function(env, receiver, args[0], 0, nullptr, &ignored);
  return StatusError(napi_generic_failure, "the later failure");
}

constexpr napi_property_descriptor kHooks[] = {
    method<init>("init"),
    method<record>("record"),
    method<list_round_trip<ColorTable>>("colors"),
    method<list_round_trip<IndexStream>>("indices"),
    method<text>("text"),
    method<make<Gif>>("makeGif"),
    method<make<Frame>>("makeFrame"),
    method<throw_status>("throwStatus"),
    method<fail_after>("failAfter"),
};

}  // namespace
}  // namespace quickgif::binding

extern "C" NAPI_MODULE_EXPORT napi_value napi_register_module_v1(napi_env env, napi_value exports) {
  using namespace quickgif::binding;
  if (auto failed = define_checked_functions(env, exports, kHooks)) throw_now(env, std::move(*failed));
  return exports;
}
