// The callbacks of Frame: the expansion of one frame, into a new Buffer or
// into the caller's memory, and its four accessors.
#include <utility>

#include "convert.h"
#include "pixels.h"
#include "registry.h"

namespace quickgif::binding {

namespace {

napi_value decode(napi_env env, napi_callback_info info) {
  return read_member<Frame>(env, info, [env](const Frame& frame) { return frame_to_buffer(env, frame); });
}

// decodeInto(target, offset = 0): `this` first, as every member checks it.
napi_value decode_into(napi_env env, napi_callback_info info) {
  auto self = resolve_this<Frame>(env, info, 2);
  if (!self) return throw_status_error(env, std::move(self.error()));
  // Missing arguments are undefined: napi_get_cb_info fills them so.
  auto written = frame_into(env, *self->record, self->args[0], self->args[1]);
  if (!written) return throw_status_error(env, std::move(written.error()));
  return *written;
}

napi_value get_gcd(napi_env env, napi_callback_info info) {
  return read_member<Frame>(env, info, [env](const Frame& frame) { return record_to_object(env, frame.gcd); });
}

napi_value set_gcd(napi_env env, napi_callback_info info) {
  return write_member<Frame>(
      env, info, [env](napi_value value) { return object_to_record<GraphicsControlExtension>(env, value); },
      [](Frame& frame, GraphicsControlExtension gcd) { frame.gcd = gcd; });
}

napi_value get_im(napi_env env, napi_callback_info info) {
  return read_member<Frame>(env, info, [env](const Frame& frame) { return record_to_object(env, frame.im); });
}

// Neither reorders nor resizes indexStream: the fields are independent.
napi_value set_im(napi_env env, napi_callback_info info) {
  return write_member<Frame>(
      env, info, [env](napi_value value) { return object_to_record<ImageDescriptor>(env, value); },
      [](Frame& frame, ImageDescriptor im) { frame.im = im; });
}

napi_value get_color_table(napi_env env, napi_callback_info info) {
  return read_member<Frame>(env, info, [env](const Frame& frame) { return list_to_array(env, frame.colorTable); });
}

napi_value set_color_table(napi_env env, napi_callback_info info) {
  return write_member<Frame>(
      env, info, [env](napi_value value) { return array_to_list<ColorTable>(env, value); },
      [](Frame& frame, ColorTable table) { frame.colorTable = std::move(table); });
}

napi_value get_index_stream(napi_env env, napi_callback_info info) {
  return read_member<Frame>(env, info, [env](const Frame& frame) { return list_to_array(env, frame.indexStream); });
}

napi_value set_index_stream(napi_env env, napi_callback_info info) {
  return write_member<Frame>(
      env, info, [env](napi_value value) { return array_to_list<IndexStream>(env, value); },
      [](Frame& frame, IndexStream stream) { frame.indexStream = std::move(stream); });
}

// The methods come first: Frame's members are defined methods first.
constexpr napi_property_descriptor kMembers[] = {
    method<decode>("decode"),
    method<decode_into>("decodeInto"),
    accessor<get_gcd, set_gcd>("gcd"),
    accessor<get_im, set_im>("im"),
    accessor<get_color_table, set_color_table>("colorTable"),
    accessor<get_index_stream, set_index_stream>("indexStream"),
};

}  // namespace

std::span<const napi_property_descriptor> frame_members() noexcept { return kMembers; }

}  // namespace quickgif::binding
