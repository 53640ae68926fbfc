// The builders of convert.cc, compiled from their sources once per
// environment and kept in its table (module.cc).
#include "builders.h"

namespace quickgif::binding {

// Each builder is compiled once per environment, and reaches nothing but its
// arguments.
Expected<napi_value> builder_function(napi_env env, Builder which, std::string_view source,
                                      const texts::Text& failure) {
  napi_ref* slot = builder_slot(env, which);
  if (slot == nullptr) return StatusError(napi_generic_failure, failure);
  napi_ref& kept = *slot;
  napi_value builder = nullptr;
  if (kept != nullptr && napi_get_reference_value(env, kept, &builder) == napi_ok && builder != nullptr) return builder;
  napi_value text = nullptr;
  if (auto failed = check(napi_create_string_utf8(env, source.data(), source.size(), &text), failure)) {
    return std::move(*failed);
  }
  if (auto failed = check(napi_run_script(env, text, &builder), failure)) return std::move(*failed);
  if (kept != nullptr) napi_delete_reference(env, kept);
  kept = nullptr;
  napi_create_reference(env, builder, 1, &kept);
  return builder;
}

}  // namespace quickgif::binding
