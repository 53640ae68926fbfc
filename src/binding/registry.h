// The module's three classes: what each defines, how a member callback
// reaches the record behind `this`, and how a record becomes an instance.
#pragma once

#include <node_api.h>

#include <cstddef>
#include <new>
#include <span>
#include <string_view>
#include <utility>

#include "quickgif/gif.h"
#include "status_error.h"
#include "quickgif/texts.h"
#include "native_memory.h"

namespace quickgif::binding {

// Every callback given to Node is a body of steps (QUICKGIF_LET and the
// others) run through this wrapper: its failure is thrown, and no C++
// exception (copying a record can run out of memory) crosses into Node.
using Body = Expected<napi_value> (*)(napi_env, napi_callback_info);

template <Body Run>
napi_value guarded(napi_env env, napi_callback_info info) noexcept {
  try {
    Expected<napi_value> value = Run(env, info);
    return value ? *value : throw_status_error(env, std::move(value.error()));
  } catch (const std::bad_alloc&) {
    return throw_status_error(env, StatusError(napi_generic_failure, texts::kOutOfMemory));
  } catch (...) {
    return throw_status_error(env, StatusError(napi_generic_failure, texts::kInternalError.text));
  }
}

// Decoder's static methods are neither writable, enumerable nor configurable.
inline constexpr auto kInstanceMember = static_cast<napi_property_attributes>(napi_writable | napi_enumerable | napi_configurable);
inline constexpr auto kStaticMember = napi_static;

template <Body Get, Body Set>
constexpr napi_property_descriptor accessor(const char* name) noexcept {
  return {name, nullptr, nullptr, &guarded<Get>, &guarded<Set>, nullptr, kInstanceMember, nullptr};
}

template <Body Method>
constexpr napi_property_descriptor method(const char* name, napi_property_attributes attributes = kInstanceMember) noexcept {
  return {name, nullptr, &guarded<Method>, nullptr, nullptr, nullptr, attributes, nullptr};
}

// The members of each class, in the order in which they are defined.
std::span<const napi_property_descriptor> gif_members() noexcept;
std::span<const napi_property_descriptor> frame_members() noexcept;
std::span<const napi_property_descriptor> decoder_members() noexcept;

// Plain functions for the package's own subpaths (quickgif/info, /promises,
// /compose, /stream), each from the file named after it.
std::span<const napi_property_descriptor> info_functions() noexcept;
std::span<const napi_property_descriptor> async_functions() noexcept;
std::span<const napi_property_descriptor> async_compose_functions() noexcept;
std::span<const napi_property_descriptor> decoder_functions() noexcept;
std::span<const napi_property_descriptor> compose_functions() noexcept;
std::span<const napi_property_descriptor> stream_functions() noexcept;

// Sets the three classes on `exports`, and the subpaths' functions on an
// object under its non-enumerable symbol "quickgif.internal" (the package
// root exports the classes only): lib/shell.js's defineModule makes them all
// in one call. Returns `exports`.
napi_value init_module(napi_env env, napi_value exports) noexcept;

// Defines `functions` on `target` behind the same JavaScript wrappers as the
// classes' members, so that their failures are thrown from JavaScript too
// (throw_status_error).
Failure define_checked_functions(napi_env env, napi_value target, std::span<const napi_property_descriptor> functions);

// The arguments of a member call and the record that its `this` wraps.
template <class Record>
struct This {
  Record* record = nullptr;
  napi_value args[2] = {nullptr, nullptr};
  std::size_t argc = 0;
};

// The first step of every member of Gif and Frame: up to `capacity` (0 to 2)
// arguments, undefined where not given, of which `required` must be, and the
// record behind `this`, which must be an instance of the member's own class.
template <class Record>
Expected<This<Record>> resolve_this(napi_env env, napi_callback_info info, std::size_t capacity,
                                    std::size_t required = 0);

// A new instance of Gif or Frame that owns `record`; on failure none is made.
Expected<napi_value> create_class_instance(napi_env env, Gif record, const DecodeLimits& limits = {});
Expected<napi_value> create_class_instance(napi_env env, Frame record);

// An Array of new Frame instances, one per frame, each owning a copy of it;
// the instances are made in one call into the engine, not one each.
Expected<napi_value> create_frame_instances(napi_env env, std::span<const Frame> frames);

// The record that `value` wraps when it is an instance of Record's class made
// by this module; any other value fails with the class's unwrap message.
template <class Record>
Expected<const Record*> unwrap_instance(napi_env env, napi_value value);

// The limits that a Gif instance's file was decoded under.
Expected<DecodeLimits> decode_limits_of(napi_env env, napi_value value);

// The undefined that every setter returns.
napi_value setter_result(napi_env env) noexcept;

}  // namespace quickgif::binding
