// Conversions between the image model and JavaScript values.
//
// Into JavaScript, every conversion makes new values, so nothing JavaScript
// holds refers back into a record. From JavaScript, a conversion reads its
// whole input first and gives a complete new value or a StatusError; callers
// store only complete values, so a failed assignment changes nothing. There is
// no coercion between JavaScript types, no default for a missing property and
// no range check on 32-bit numbers.
#pragma once

#include <node_api.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "gif.h"
#include "status_error.h"

namespace quickgif::binding {

// The property `name` of `value`, or a null napi_value when it is absent
// (missing, or holding undefined).
Expected<napi_value> read_field(napi_env env, napi_value value, const char* name);

Expected<std::uint32_t> u32_from_js(napi_env env, napi_value value);
Expected<bool> flag_from_js(napi_env env, napi_value value);
Expected<std::uint8_t> index_from_js(napi_env env, napi_value value);

Expected<napi_value> u32_to_js(napi_env env, std::uint32_t number);
Expected<napi_value> flag_to_js(napi_env env, bool flag);
Expected<napi_value> index_to_js(napi_env env, std::uint8_t index);

// Plain objects with one property per field, in the records' field order.
Expected<napi_value> record_to_object(napi_env env, const LogicalScreenDescriptor& record);
Expected<napi_value> record_to_object(napi_env env, const ImageDescriptor& record);
Expected<napi_value> record_to_object(napi_env env, const GraphicsControlExtension& record);
Expected<napi_value> record_to_object(napi_env env, const Color& record);

// object_to_record<ImageDescriptor>(env, value), and so on.
template <class Record>
Expected<Record> object_to_record(napi_env env, napi_value value);

Expected<napi_value> list_to_array(napi_env env, const ColorTable& list);
Expected<napi_value> list_to_array(napi_env env, const IndexStream& list);

// array_to_list<ColorTable>(env, value) or array_to_list<IndexStream>(env, value).
template <class List>
Expected<List> array_to_list(napi_env env, napi_value value);

// The length of `value` once it is known to be an Array; the first two steps
// of reading any list.
Expected<std::uint32_t> array_length(napi_env env, napi_value value);

Expected<napi_value> text_to_js(napi_env env, std::string_view text);
Expected<std::string> text_from_js(napi_env env, napi_value value);

}  // namespace quickgif::binding
