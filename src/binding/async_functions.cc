// The functions of quickgif/promises.
#include "registry.h"

namespace quickgif::binding {

std::span<const napi_property_descriptor> async_functions() noexcept { return {}; }

}  // namespace quickgif::binding
