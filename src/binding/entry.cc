// The entry point that Node calls once for each environment (the main thread
// and every worker) that loads the addon.
#include "registry.h"

extern "C" {

NAPI_MODULE_EXPORT int32_t node_api_module_get_api_version_v1() { return NAPI_VERSION; }

NAPI_MODULE_EXPORT napi_value napi_register_module_v1(napi_env env, napi_value exports) {
  return quickgif::binding::init_module(env, exports);
}

}
