// Conversions between the image model and JavaScript values, and the
// accessors of Gif and Frame made of them.
//
// Into JavaScript, every conversion makes new values, so nothing JavaScript
// holds refers back into a record. From JavaScript, a conversion reads its
// whole input before it gives a value, so a failed assignment changes nothing;
// no coercion between types, no default for a missing property.
#pragma once

#include <node_api.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "quickgif/gif.h"
#include "host_limits.h"
#include "registry.h"
#include "status_error.h"
#include "quickgif/texts.h"

namespace quickgif::binding {

// The property `name` of `value`, or a null napi_value when it is absent
// (missing, or holding undefined).
Expected<napi_value> read_field(napi_env env, napi_value value, const char* name);

// Plain objects with one property per field, in the records' field order,
// for LogicalScreenDescriptor, ImageDescriptor, GraphicsControlExtension and
// Color.
template <class Record>
Expected<napi_value> record_to_object(napi_env env, const Record& record);
template <class Record>
Expected<Record> object_to_record(napi_env env, napi_value value);

// The list is taken by value, a handle to its block: a setter that JavaScript
// runs while the Array is filled (an accessor on Array.prototype) may give the
// record a new list, and the old one must stay whole until it is read.
Expected<napi_value> list_to_array(napi_env env, ColorTable list);
Expected<napi_value> list_to_array(napi_env env, IndexStream list);

template <class List>
Expected<List> array_to_list(napi_env env, napi_value value);

// Gif's frames to and from Frame instances (gif_class.cc).
Expected<napi_value> frames_to_array(napi_env env, const std::vector<Frame>& frames);
Expected<std::vector<Frame>> array_to_frames(napi_env env, napi_value value);

// Values made inside a loop over elements are released block by block, so
// that a long list does not pile up millions of handles.
class HandleScope {
 public:
  explicit HandleScope(napi_env env) noexcept : env_(env) {
    if (napi_open_handle_scope(env, &scope_) != napi_ok) scope_ = nullptr;
  }
  HandleScope(const HandleScope&) = delete;
  HandleScope& operator=(const HandleScope&) = delete;
  ~HandleScope() {
    if (scope_ != nullptr) napi_close_handle_scope(env_, scope_);
  }

 private:
  napi_env env_;
  napi_handle_scope scope_ = nullptr;
};

inline constexpr std::size_t kElementsPerScope = 1024;

// body(k) for k = 0 .. length - 1, under a handle scope for each block of
// kElementsPerScope elements; stops at the first failure that body returns.
template <class Body>
Failure for_each_element(napi_env env, std::size_t length, Body body) {
  for (std::size_t k = 0; k < length;) {
    const HandleScope scope(env);
    for (const std::size_t end = std::min(length, k + kElementsPerScope); k < end; ++k) QUICKGIF_TRY(body(k));
  }
  return std::nullopt;
}

// Element k of an Array, or "Failed to get element with index `k`".
Expected<napi_value> element_at(napi_env env, napi_value array, std::uint32_t k);

StatusError element_not_set(napi_status status, std::size_t k);
StatusError array_too_long(std::size_t length);

// A new Array of `length` elements, element k made by make_element(k), or
// the first failure. make_element must not return a value that holds an
// exception: its handle would not outlive the element's scope.
template <class MakeElement>
Expected<napi_value> make_array(napi_env env, std::size_t length, MakeElement make_element) {
  if (length > kMaxArrayLength) return array_too_long(length);
  napi_value array = nullptr;
  QUICKGIF_NAPI(napi_create_array_with_length(env, length, &array), texts::kNoArray);
  QUICKGIF_TRY(for_each_element(env, length, [&](std::size_t k) -> Failure {
    QUICKGIF_LET(element, make_element(k));
    const napi_status status = napi_set_element(env, array, static_cast<std::uint32_t>(k), element);
    return status == napi_ok ? Failure() : element_not_set(status, k);
  }));
  return array;
}

// The length of `value` once it is known to be an Array.
Expected<std::uint32_t> array_length(napi_env env, napi_value value);

Expected<napi_value> text_to_js(napi_env env, std::string_view text);
Expected<std::string> text_from_js(napi_env env, napi_value value);

// "Undefined", "Number", "Object", ...: the name of a JavaScript type in messages.
std::string_view type_name(napi_valuetype type) noexcept;

// The same, naming a BigInt too (type_name keeps "Unknown" for it, as the
// conversions' messages have it), for the messages of options and targets.
std::string_view kind_name(napi_valuetype type) noexcept;

// The accessor of a field of Gif or Frame, `field<&Frame::im>("im")`: its
// getter makes a new value of the field, its setter converts the whole
// assigned value by the field's type and stores it only then.
template <class Record, class T>
Record record_of(T Record::*);
template <class Record, class T>
T type_of(T Record::*);

template <class T>
constexpr bool kIsList = std::is_same_v<T, ColorTable> || std::is_same_v<T, IndexStream>;

template <class T>
Expected<napi_value> to_js(napi_env env, const T& value) {
  if constexpr (std::is_same_v<T, std::string>) return text_to_js(env, value);
  else if constexpr (std::is_same_v<T, std::vector<Frame>>) return frames_to_array(env, value);
  else if constexpr (kIsList<T>) return list_to_array(env, value);
  else return record_to_object(env, value);
}

template <class T>
Expected<T> from_js(napi_env env, napi_value value) {
  if constexpr (std::is_same_v<T, std::string>) return text_from_js(env, value);
  else if constexpr (std::is_same_v<T, std::vector<Frame>>) return array_to_frames(env, value);
  else if constexpr (kIsList<T>) return array_to_list<T>(env, value);
  else return object_to_record<T>(env, value);
}

template <auto Member>
Expected<napi_value> get_field(napi_env env, napi_callback_info info) {
  QUICKGIF_LET(self, resolve_this<decltype(record_of(Member))>(env, info, 0));
  return to_js(env, self.record->*Member);
}

template <auto Member>
Expected<napi_value> set_field(napi_env env, napi_callback_info info) {
  QUICKGIF_LET(self, resolve_this<decltype(record_of(Member))>(env, info, 1, 1));
  QUICKGIF_LET(value, from_js<decltype(type_of(Member))>(env, self.args[0]));
  self.record->*Member = std::move(value);
  report_native_memory(env);
  return setter_result(env);
}

template <auto Member>
constexpr napi_property_descriptor field(const char* name) noexcept {
  return accessor<get_field<Member>, set_field<Member>>(name);
}

}  // namespace quickgif::binding
