// The functions that build JavaScript values in the engine's own code, where
// Node-API would set one property or element at a time (their sources are in
// convert.cc).
#pragma once

#include <node_api.h>

#include <cstddef>
#include <string_view>

#include "quickgif/texts.h"
#include "status_error.h"

namespace quickgif::binding {

enum class Builder : std::size_t {
  kIndexArray,         // (bytes, length) => Array of an index stream
  kScreenDescriptor,   // (fields...) => LogicalScreenDescriptor
  kImageDescriptor,    // (fields...) => ImageDescriptor
  kGraphicsControl,    // (fields...) => GraphicsControlExtension
  kColor,              // (fields...) => Color
  kColorTable,         // (components, length) => Array of Colors
  kInstances,          // (constructor, key, length) => Array of new instances
};
inline constexpr std::size_t kBuilderCount = 7;

// The builder `which` of this environment, compiled from `source` the first
// time it is asked for and kept; `failure` is the text when it cannot be had.
Expected<napi_value> builder_function(napi_env env, Builder which, std::string_view source,
                                      const texts::Text& failure);

// Where the environment keeps builder `which` (module.cc, which releases it
// with the environment); null when the environment has no table.
napi_ref* builder_slot(napi_env env, Builder which) noexcept;

}  // namespace quickgif::binding
