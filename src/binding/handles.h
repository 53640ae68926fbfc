// Every native object that JavaScript holds (the records that Gif and Frame
// instances wrap, the states behind the subpaths' Externals), registered with
// its kind while JavaScript can reach it, freed by its finalizer.
//
// napi_unwrap and napi_get_value_external give back whatever pointer any
// addon put there, so a pointer is read as this module's object only when it
// is registered here with the kind asked for. (Type tags would tell the same
// at the cost of two more properties on every instance: doc/performance.md.)
// An environment, its objects and their finalizers live on one thread.
#pragma once

#include <node_api.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_set>

#include "quickgif/texts.h"
#include "status_error.h"

namespace quickgif::binding {

// Each type that JavaScript holds names its kind as `kHandleKind`.
enum class HandleKind : std::uint8_t { kGif, kFrame, kPlayer, kStream, kCount };

// A table per kind: a lookup of one of the few streams alive does not go
// through the millions of Frames a program can hold.
inline std::unordered_set<const void*>& live_handles(HandleKind kind) noexcept {
  static thread_local std::array<std::unordered_set<const void*>, std::size_t(HandleKind::kCount)> handles;
  return handles[std::size_t(kind)];
}
inline void register_handle(const void* object, HandleKind kind) { live_handles(kind).insert(object); }
inline void unregister_handle(const void* object, HandleKind kind) noexcept { live_handles(kind).erase(object); }
inline bool is_handle(const void* object, HandleKind kind) noexcept { return live_handles(kind).contains(object); }

// `data` as a T, when it is one that this thread registered; else null.
template <class T>
T* registered(void* data) noexcept {
  return is_handle(data, T::kHandleKind) ? static_cast<T*>(data) : nullptr;
}

// Runs inside the garbage collection that found the object unreachable
// (entry.cc), so it calls no Node-API function at all: some Node versions
// that run finalizers there abort on any call that touches the engine, even
// the deletion of a reference. The memory it frees is reported to the engine
// by the next call that reports (report_native_memory).
template <class T>
void finalize_handle(napi_env, void* data, void*) noexcept {
  unregister_handle(data, T::kHandleKind);
  delete static_cast<T*>(data);
}

// Registers `object`, then `attach` hands it to JavaScript; the holder owns
// it from then on, and on failure `object` is left as it was.
template <class T, class Attach>
napi_status adopt(std::unique_ptr<T>& object, Attach attach) {
  register_handle(object.get(), T::kHandleKind);
  const napi_status status = attach(object.get());
  if (status != napi_ok) unregister_handle(object.get(), T::kHandleKind);
  else object.release();
  return status;
}

// A new External that owns `object`.
template <class T>
Expected<napi_value> make_handle(napi_env env, std::unique_ptr<T>& object) {
  napi_value handle = nullptr;
  QUICKGIF_NAPI(adopt(object, [&](T* data) { return napi_create_external(env, data, &finalize_handle<T>, nullptr, &handle); }),
                texts::kNoExternal);
  return handle;
}

// The T behind an External that make_handle made; any other value fails
// with `not_one`.
template <class T>
Expected<T*> handle_of(napi_env env, napi_value handle, const texts::Text& not_one) {
  napi_valuetype type = napi_undefined;
  void* data = nullptr;
  T* object = nullptr;
  if (napi_typeof(env, handle, &type) != napi_ok || type != napi_external ||
      napi_get_value_external(env, handle, &data) != napi_ok || (object = registered<T>(data)) == nullptr) {
    return StatusError(napi_invalid_arg, not_one);
  }
  return object;
}

// Wraps `object` into the instance (no wrap reference is asked for: Node
// deletes the one it makes itself once the finalizer has run).
template <class T>
napi_status wrap_handle(napi_env env, napi_value instance, std::unique_ptr<T>& object) {
  return adopt(object, [&](T* data) { return napi_wrap(env, instance, data, &finalize_handle<T>, nullptr, nullptr); });
}

}  // namespace quickgif::binding
