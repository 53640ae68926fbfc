// What the engine is told of the native memory that the records hold.
#pragma once

#include <node_api.h>

namespace quickgif::binding {

// Tells the engine how much native memory the records of this thread hold
// now (index streams), so that it collects sooner when decoded files pile
// up. Called where that grows: an instance made, a field replaced. What
// finalizers free is reported there too: they run inside a collection.
void report_native_memory(napi_env env) noexcept;

}  // namespace quickgif::binding
