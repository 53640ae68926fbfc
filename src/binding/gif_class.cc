// The callbacks of Gif: the four accessors of a decoded file and the
// expansion of all its frames.
#include "registry.h"

namespace quickgif::binding {

namespace {

// Members whose behaviour is still to come: they already check `this` and
// their argument as every member does, then refuse.
template <std::size_t Capacity>
napi_value pending_member(napi_env env, napi_callback_info info) {
  auto self = resolve_this<Gif>(env, info, Capacity, Capacity);
  if (!self) return throw_status_error(env, std::move(self.error()));
  napi_throw_error(env, nullptr, "not implemented");
  return nullptr;
}

constexpr auto get = &pending_member<0>;
constexpr auto set = &pending_member<1>;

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
