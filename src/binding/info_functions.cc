// The functions of quickgif/info.
#include "registry.h"

namespace quickgif::binding {

std::span<const napi_property_descriptor> info_functions() noexcept { return {}; }

}  // namespace quickgif::binding
