// The callbacks of Frame: the expansion of one frame, into a new Buffer or
// into the caller's memory, and its four accessors.
#include <utility>

#include "convert.h"
#include "pixels.h"
#include "registry.h"

namespace quickgif::binding {

namespace {

Expected<napi_value> decode(napi_env env, napi_callback_info info) {
  QUICKGIF_LET(self, resolve_this<Frame>(env, info, 0));
  return frame_to_buffer(env, *self.record);
}

// decodeInto(target, offset = 0): `this` first, as every member checks it.
Expected<napi_value> decode_into(napi_env env, napi_callback_info info) {
  QUICKGIF_LET(self, resolve_this<Frame>(env, info, 2));
  // Missing arguments are undefined: napi_get_cb_info fills them so.
  return frame_into(env, *self.record, self.args[0], self.args[1]);
}

// The methods come first: Frame's members are defined methods first. The
// fields are independent: storing `im` neither reorders nor resizes
// indexStream.
constexpr napi_property_descriptor kMembers[] = {
    method<decode>("decode"),
    method<decode_into>("decodeInto"),
    field<&Frame::gcd>("gcd"),
    field<&Frame::im>("im"),
    field<&Frame::colorTable>("colorTable"),
    field<&Frame::indexStream>("indexStream"),
};

}  // namespace

std::span<const napi_property_descriptor> frame_members() noexcept { return kMembers; }

}  // namespace quickgif::binding
