// The options of a decode, as the package's JavaScript hands them over: one
// plain record that lib/options.js has read from the caller's object, each
// option once and checked, read here into DecodeLimits by one function. A
// new option is a field of DecodeLimits, a line of limits_from_record and
// one of lib/options.js.
#pragma once

#include <node_api.h>

#include <span>

#include "quickgif/gif.h"
#include "status_error.h"

namespace quickgif::binding {

// The record { maxPixels, maxFrames }: each a non-negative integer, or
// Infinity for no bound. Anything else fails with "Failed to read options",
// followed by "." and the field, as no caller of the package can give it.
Expected<DecodeLimits> limits_from_record(napi_env env, napi_value record);

// The options of Decoder.decodeBuffer and Decoder.decodePath as the caller
// gave them. Not an object (undefined, null, a number, ...): no limits, as an
// extra argument is ignored (`buffers.map(Decoder.decodeBuffer)` passes the
// index there). An object is handed to lib/options.js's reader (useOptions),
// which reads and checks it before anything else of the call, so that a
// getter on it runs once and cannot change what the call has looked at.
Expected<DecodeLimits> limits_from_options(napi_env env, napi_value options);

// The functions that lib/ calls: useOptions(reader), given the reader once
// at load (lib/native.js).
std::span<const napi_property_descriptor> options_functions() noexcept;

// Where the environment keeps the reader (module.cc, beside the heap
// statistics function): null until useOptions has been called.
Failure set_options_reader(napi_env env, napi_value reader);
napi_value options_reader(napi_env env) noexcept;

}  // namespace quickgif::binding
