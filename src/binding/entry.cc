// The entry point that Node calls once for each environment (the main thread
// and every worker) that loads the addon.
#include "registry.h"

extern "C" {

// Declared as the experimental Node-API version for one behaviour: Node then
// runs the finalizers of wrapped objects inside the garbage collection that
// finds them unreachable (Node 20.10 and later), instead of from a later turn
// of the event loop. A synchronous loop of decodes therefore frees each
// record as the collector goes, rather than holding every one until the loop
// yields. The addon calls no experimental function, and its finalizers only
// free memory (handles.h), which is what such finalizers may do. Hosts
// without this behaviour load it as any other addon.
NAPI_MODULE_EXPORT int32_t node_api_module_get_api_version_v1() { return NAPI_VERSION_EXPERIMENTAL; }

NAPI_MODULE_EXPORT napi_value napi_register_module_v1(napi_env env, napi_value exports) {
  return quickgif::binding::init_module(env, exports);
}

}
