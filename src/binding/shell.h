// What the addon runs in JavaScript: lib/shell.js, which lib/load.js hands
// over when the addon loads, made once per environment and kept in its table
// (module.cc). Each part is read from the shell by its name here.
#pragma once

#include <node_api.h>

#include <cstddef>
#include <span>

#include "quickgif/texts.h"
#include "status_error.h"

namespace quickgif::binding {

#define QUICKGIF_SHELL_PARTS(X)                                                                        \
  X(kBox, box)                    /* where a failed callback leaves its error */                       \
  X(kKey, key)                    /* what the constructors take from the module only */                \
  X(kDefineModule, defineModule)  /* (exports, texts, layout, functions, ...classes) => classes */     \
  X(kDefineFunctions, defineFunctions) /* (target, natives) => target */                               \
  X(kInstances, instances)        /* (constructor, key, length) => Array of new instances */           \
  X(kIndexArray, indexArray)      /* (bytes, length) => Array of an index stream */                    \
  X(kColorTable, colorTable)      /* (components, length) => Array of Colors */                        \
  X(kScreenDescriptor, screenDescriptor) /* (fields...) => LogicalScreenDescriptor */                  \
  X(kImageDescriptor, imageDescriptor)   /* (fields...) => ImageDescriptor */                          \
  X(kGraphicsControl, graphicsControl)   /* (fields...) => GraphicsControlExtension */                 \
  X(kColor, color)                /* (fields...) => Color */                                           \
  X(kIsSharedArrayBuffer, isSharedArrayBuffer) /* (value) => boolean */                                \
  X(kSharedView, sharedView)      /* (value) => Uint8Array over a SharedArrayBuffer, else undefined */ \
  X(kError, error)                /* (target, code, message, kind, ...) => the thrown error */         \
  X(kDescribe, describe)          /* (value) => the value as a message names it */

enum class Shell : std::size_t {
#define QUICKGIF_SHELL_ENUM(id, name) id,
  QUICKGIF_SHELL_PARTS(QUICKGIF_SHELL_ENUM)
#undef QUICKGIF_SHELL_ENUM
      kCount
};

// The part `which` of this environment's shell; `failure` is the text when
// the environment has none.
Expected<napi_value> shell_part(napi_env env, Shell which, const texts::Text& failure);

// Calls `fn` with an undefined receiver.
Expected<napi_value> call_function(napi_env env, napi_value fn, std::span<const napi_value> args,
                                   const texts::Text& failure);

}  // namespace quickgif::binding
