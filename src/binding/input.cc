// Where the Decoder functions get their bytes; see input.h.
#include "input.h"

#include <cstring>

#include "pixels.h"
#include "registry.h"
#include "values.h"

namespace quickgif::binding {

namespace {

// The values that Node-API makes references to for an addon of a released
// version. Anything else fails as if the reference had been refused: that
// is what callers see for a primitive.
bool referenceable(napi_env env, napi_value value) {
  napi_valuetype type;
  if (napi_typeof(env, value, &type) != napi_ok) return false;
  return type == napi_object || type == napi_function || type == napi_symbol || type == napi_external;
}

}  // namespace

// No reference is taken to the Buffer: nothing runs between reading its
// place and the end of the parse that could move or free it. A large Buffer
// is parsed where it is when it can be, which saves a copy as long as a
// tenth of the decode; a small one is cheaper to copy than to inspect.
Expected<BufferInput> buffer_input(napi_env env, napi_value buffer) {
  if (!referenceable(env, buffer)) return StatusError(napi_invalid_arg, texts::kNoBufferReference);
  // A TypedArray (a Buffer among them) or a DataView, asked without
  // napi_get_buffer_info, which aborts Node 20.10 for what is not a view.
  const Memory memory = memory_of(env, buffer);
  if (memory.kind != Memory::kTyped && memory.kind != Memory::kDataView) {
    return StatusError(napi_invalid_arg, texts::kNoBufferInfo);
  }
  const std::size_t length = memory.length;
  constexpr std::size_t kInPlaceFrom = 64 * 1024;
  BufferInput input;
  input.size = length;
  // Only an ordinary ArrayBuffer's bytes are parsed where they are: no
  // JavaScript runs during the parse, so nothing can detach, resize or write
  // it; a SharedArrayBuffer's can be written by another thread meanwhile.
  if (length >= kInPlaceFrom && !memory.shared && !memory.detached) {
    input.data = memory.data;
    return input;
  }
  auto bytes = Bytes::uninitialized(length);
  if (!bytes) return StatusError(napi_generic_failure, texts::kOutOfMemory);
  if (length != 0) std::memcpy(bytes->data(), memory.data, length);
  input.copy = std::move(*bytes);
  input.data = input.copy.data();
  return input;
}

Expected<ReadBuffer> read_file(const std::string& path) {
  if (path.find('\0') != std::string::npos) return StatusError(napi_generic_failure, texts::kNulInFileName);
  auto bytes = quickgif::read_file(path.c_str());
  if (bytes) return std::move(bytes.value());
  return StatusError(std::move(bytes.failure()), path);
}

Expected<napi_value> decoded_value(napi_env env, DecodedFile decoded, const DecodeLimits& limits) {
  if (!decoded.gif) return StatusError(std::move(*decoded.error));
  const double failed_frame = static_cast<double>(decoded.failed_frame());
  auto instance = create_class_instance(env, std::move(*decoded.gif), limits);
  if (!instance || !limits.partial) return instance;
  napi_value error = nullptr;
  if (!decoded.error) {
    QUICKGIF_NAPI(napi_get_null(env, &error), texts::kNoObject);
  } else {
    error = error_value(env, StatusError(std::move(*decoded.error)));
    QUICKGIF_LET(frame, number(env, failed_frame));
    QUICKGIF_NAPI(napi_set_named_property(env, error, "frame", frame), texts::kNoObject);
  }
  const napi_property_descriptor property{"error", nullptr, nullptr, nullptr, nullptr, error, napi_enumerable, nullptr};
  QUICKGIF_NAPI(napi_define_properties(env, *instance, 1, &property), texts::kNoObject);
  return instance;
}

}  // namespace quickgif::binding
