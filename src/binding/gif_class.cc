// The callbacks of Gif: the four accessors of a decoded file and the
// expansion of all its frames.
#include "registry.h"

namespace quickgif::binding {

namespace {

constexpr auto get = &pending_member<Gif, 0>;
constexpr auto set = &pending_member<Gif, 1>;

constexpr napi_property_descriptor kMembers[] = {
    accessor<get, set>("version"),
    accessor<get, set>("lsd"),
    accessor<get, set>("globalTable"),
    accessor<get, set>("frames"),
    method<get>("decodeFrames"),
};

}  // namespace

std::span<const napi_property_descriptor> gif_members() noexcept { return kMembers; }

}  // namespace quickgif::binding
