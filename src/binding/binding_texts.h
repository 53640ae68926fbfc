// The binding's catalogue of failures: the texts with which the Node-API
// glue fails, each with its kind, beside the core's (quickgif/texts.h) and in
// the same form (texts::Text, made with error() and with()).
// A Node-API step that fails names what it could not make; the engine fails
// so only when it has no room. The package's JavaScript reads the entries it
// shares by name from the addon (`internal.texts`, lib/failures.js).
#pragma once

#include <array>

#include "quickgif/texts.h"

#define QUICKGIF_BINDING_TEXTS(X) \
  X(kNoArray, kMemory, "Failed to create napi Array") \
  X(kNoUint32Array, kMemory, "Failed to create napi Uint32Array") \
  X(kNoObject, kMemory, "Failed to create napi Object") \
  X(kNoBuffer, kMemory, "Failed to create napi buffer") \
  X(kNoNumber, kMemory, "Failed to create napi number") \
  X(kNoExternal, kMemory, "Failed to create napi external") \
  X(kNoUndefined, kMemory, "Failed to create napi undefined value") \
  X(kNoFunction, kMemory, "Failed to create napi function") \
  X(kNoScreen, kMemory, "Unable to allocate the screen in compose, out of memory") \
  X(kNoQueue, kMemory, "Failed to queue work") \
  X(kNotCompleted, kMemory, "The operation did not complete") \
  X(kNoCallInfo, kArgument, "Failed to initialize napi function call.") \
  X(kNoCallback, kArgument, "The last argument must be a function") \
  /* Alone, or followed by "." and the option's name. */ \
  X(kNoOptions, kArgument, "Failed to read options") \
  X(kNoStreamHandle, kArgument, "decodeStream: expected a handle from streamOpen") \
  X(kStreamBusy, kArgument, "decodeStream: an image is being decompressed") \
  X(kStreamClosed, kArgument, "decodeStream: the stream is closed") \
  X(kNoComposeHandle, kArgument, "compose: expected a handle from composeOpen") \
  X(kNulInFileName, kArgument, "file name contained an unexpected NUL byte") \
  /* An AbortSignal's abort, by the binding (a job cancelled before it ran) and by lib/promises.js. */ \
  X(kAborted, kAborted, "The operation was aborted") \
  /* Followed by the value: an index or a component above 255 stored from JavaScript. */ \
  X(kByteOverflowPrefix, kArgument, "The unsigned 32-bit integer ") \
  /* Followed by the length: more elements than one Array can have. */ \
  X(kArrayTooLongPrefix, kLimit, "Unable to create an Array of ") \
  /* Followed by the count and the room: the heap cannot hold so many objects. */ \
  X(kHeapRefusalPrefix, kLimit, "Unable to create ") \
  X(kNoHeapStatistics, kMemory, "Failed to read the heap statistics") \
  X(kBadHost, kArgument, "useHost takes a function and a number") \
  X(kBadParallelism, kArgument, "parallelism must be a positive integer") \
  X(kStepInFlight, kArgument, "composeEach: a step of this composition is in flight") \
  X(kInternalError, kMemory, "internal error") \
  X(kNoMessage, kMemory, "The message of this error could not be created") \
  /* Buffers and other views handed in. */ \
  X(kNoBufferReference, kArgument, "Failed to create reference from Buffer") \
  X(kNoBufferInfo, kArgument, "Failed to get Buffer pointer and length") \
  /* Followed by the kind of value: readInfo's input. */ \
  X(kReadInfoInputPrefix, kArgument, "readInfo takes a Buffer, TypedArray, DataView or file path, got ") \
  X(kNoArgumentType, kArgument, "Failed to get the type of the argument") \
  X(kNoScanAnswer, kArgument, "Failed to get the answer of begin") \
  /* Records from JavaScript and back (convert.cc); a prefix is followed by the value, field or index. */ \
  X(kNotConvertedPrefix, kArgument, "Failed to convert a JavaScript ") \
  X(kNotAStringPrefix, kArgument, "Failed to convert JavaScript value ") \
  X(kNoElementPrefix, kArgument, "Failed to get element with index ") \
  X(kNoPropertyPrefix, kArgument, "Failed to get property with field ") \
  X(kMissingFieldPrefix, kArgument, "Missing field ") \
  X(kNotABoolean, kArgument, "Failed to convert a JavaScript value into a boolean") \
  X(kNoArrayCheck, kArgument, "Failed to check given napi value is array") \
  X(kNotAnArray, kArgument, "Given napi value is not an array") \
  X(kNoArrayLength, kArgument, "Failed to get Array length") \
  X(kNoUint32Value, kMemory, "Failed to convert an unsigned 32-bit integer into a JavaScript value") \
  X(kNoBooleanValue, kMemory, "Failed to convert a boolean into a JavaScript value") \
  X(kNoUint8Value, kMemory, "Failed to convert an unsigned 8-bit integer into a JavaScript value") \
  X(kNoStringValue, kMemory, "Failed to convert a text into a JavaScript string") \
  X(kNoSetElementPrefix, kMemory, "Failed to set element with index ") \
  /* The classes (module.cc); a prefix is followed by the class's name and a closing backquote. */ \
  X(kNotARecordPrefix, kArgument, "Failed to unwrap exclusive reference of `") \
  X(kNoConstructorPrefix, kArgument, "Failed to get constructor of class `") \
  X(kNoConstructorReferencePrefix, kMemory, "Failed to get constructor reference of class `") \
  X(kNotConstructedPrefix, kMemory, "Failed to construct class `") \
  X(kNotWrappedPrefix, kMemory, "Failed to wrap native object of class `") \
  /* Setting the module up. */ \
  X(kNoClasses, kMemory, "Failed to set up the module's classes") \
  X(kNoClassPrefix, kMemory, "Failed to register class `") \
  X(kNoInternalFunctions, kMemory, "Failed to register the functions of quickgif/info and quickgif/promises") \
  X(kNoHeapStatisticsFunction, kMemory, "Failed to keep the heap statistics function") \
  X(kNoFunctions, kMemory, "Failed to define functions") \
  /* After the count of arguments a member needs, before the count given and ".". */ \
  X(kArgumentsRequired, kArgument, " arguments required by received ") \
  /* Memory handed in to be written (pixels.cc, async_job.cc): after what it is, before the value given. */ \
  X(kNotAView, kArgument, " must be a Buffer, TypedArray, DataView or ArrayBuffer, got ") \
  X(kNotAUint8Array, kArgument, " must be a Buffer or Uint8Array, got ") \
  X(kSharedView, kArgument, " must not be a view of a SharedArrayBuffer, which another thread could write at the same time, got ") \
  X(kDetachedView, kArgument, " must not be detached, got ") \
  /* After the call's name and ": ", before the value given. */ \
  X(kBadOffset, kArgument, "offset must be a non-negative integer, got ") \
  /* After the call's name and ": ", followed by the sizes. */ \
  X(kTargetTooSmallPrefix, kArgument, "target holds ") \
  /* Followed by the screen's size and the block's. */ \
  X(kWrongScreenSizePrefix, kArgument, "compose: options.into must hold exactly 4 x ") \
  /* After the call's name. */ \
  X(kTargetOverlaps, kArgument, ": target overlaps memory that another call in flight writes; wait for that call to settle") \
  X(kTargetDetached, kArgument, ": target was detached while the call was in flight; nothing was written") \
  /* After the call's name, followed by the sizes. */ \
  X(kTargetShrankPrefix, kArgument, ": target shrank to ")

namespace quickgif::texts {

#define QUICKGIF_TEXT_ENTRY(name, kind, text) inline constexpr Text name{#name, ErrorKind::kind, text};
QUICKGIF_BINDING_TEXTS(QUICKGIF_TEXT_ENTRY)
#undef QUICKGIF_TEXT_ENTRY

#define QUICKGIF_TEXT_ITSELF(name, kind, text) name,
// Every entry of the core's and of the binding's, as the addon hands them to
// the package's JavaScript.
inline constexpr std::array kAddonCatalogue = {QUICKGIF_FILE_TEXTS(QUICKGIF_TEXT_ITSELF) QUICKGIF_PREFIX_TEXTS(
    QUICKGIF_TEXT_ITSELF) QUICKGIF_CORE_TEXTS(QUICKGIF_TEXT_ITSELF) QUICKGIF_BINDING_TEXTS(QUICKGIF_TEXT_ITSELF)};
#undef QUICKGIF_TEXT_ITSELF

}  // namespace quickgif::texts
