// The callbacks of Frame: the expansion of one frame and its four accessors.
#include "registry.h"

namespace quickgif::binding {

namespace {

constexpr auto get = &pending_member<Frame, 0>;
constexpr auto set = &pending_member<Frame, 1>;

// decode comes first: Frame's members are defined method first.
constexpr napi_property_descriptor kMembers[] = {
    method<get>("decode"),
    accessor<get, set>("gcd"),
    accessor<get, set>("im"),
    accessor<get, set>("colorTable"),
    accessor<get, set>("indexStream"),
};

}  // namespace

std::span<const napi_property_descriptor> frame_members() noexcept { return kMembers; }

}  // namespace quickgif::binding
