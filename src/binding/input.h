// The bytes that the Decoder functions parse: a Buffer's, for the length of
// one parse, or a whole file's (quickgif/system.h).
#pragma once

#include <node_api.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "quickgif/system.h"
#include "quickgif/gif.h"
#include "status_error.h"

namespace quickgif::binding {

// The bytes of a decodeBuffer argument, for the length of one parse.
struct BufferInput {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  Bytes copy;  // empty when the parse reads the Buffer itself
};

// The bytes of a Buffer, TypedArray or DataView argument, on the thread
// that runs JavaScript.
Expected<BufferInput> buffer_input(napi_env env, napi_value buffer);

using ReadBuffer = FileBytes;

// The whole file at `path` (quickgif::read_file), its failures carrying the
// path. Calls no Node-API function, so that it can run on any thread.
Expected<ReadBuffer> read_file(const std::string& path);

// The call's result on the JavaScript thread from decode_file's: the Gif
// instance, with `partial` its `error` (null, or the failure with the index
// of the frame it is in); or the failure.
Expected<napi_value> decoded_value(napi_env env, DecodedFile decoded, const DecodeLimits& limits);

}  // namespace quickgif::binding
