// The callbacks of Frame: the expansion of one frame and its four accessors.
#include "registry.h"

namespace quickgif::binding {

namespace {

// Members whose behaviour is still to come: they already check `this` and
// their argument as every member does, then refuse.
template <std::size_t Capacity>
napi_value pending_member(napi_env env, napi_callback_info info) {
  auto self = resolve_this<Frame>(env, info, Capacity, Capacity);
  if (!self) return throw_status_error(env, std::move(self.error()));
  napi_throw_error(env, nullptr, "not implemented");
  return nullptr;
}

constexpr auto get = &pending_member<0>;
constexpr auto set = &pending_member<1>;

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
