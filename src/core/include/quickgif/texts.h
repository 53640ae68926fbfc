// The catalogue of failures: every text with which the core, the binding and
// the package's JavaScript fail, each once, with its kind (result.h). The
// texts are part of the interface: callers match on them and the binding
// hands them to JavaScript unchanged, beside the kind. So the tests spell
// out the texts they expect, and a changed text fails them; some walk these
// lists (kFixed, kPrefixes, kCatalogue): that every cut of a file fails with
// a text of it, that every entry has a kind and no text is listed twice. A text of
// the file names the step that reads the field, as the file's own
// vocabulary; a text that carries a value is listed by its fixed start and
// made with Text::with (or, said where it is, by the fixed part that a name
// comes before).
//
// Each list is an X-macro, X(name, kind, text), from which both the named
// entries and the lists are made, so that none is kept by hand.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "quickgif/result.h"

// The texts that the parse of a file gives whole: every one of them a cut
// file or a damaged one reaches, but for the few that tests reach otherwise.
#define QUICKGIF_FILE_TEXTS(X) \
  /* The file as a whole and the block loop. */ \
  X(kNoFileSignature, kCorrupt, "Unable to get file signature, the file is corrupted") \
  X(kNoFileVersion, kCorrupt, "Unable to get file's version, the file is corrupted") \
  X(kNoIntroducer, kCorrupt, "Unable to get introducer, the file is corrupted") \
  X(kNoLabel, kCorrupt, "Unable to get label, the file is corrupted") \
  /* The logical screen descriptor and the global color table. */ \
  X(kScreenNoGifWidth, kCorrupt, "Unable to get gif width in handle_logical_screen_descriptor, the file is corrupted") \
  X(kScreenNoGifHeight, kCorrupt, "Unable to get gif height in handle_logical_screen_descriptor, the file is corrupted") \
  X(kScreenNoPackedField, kCorrupt, "Unable to get packed_field in handle_logical_screen_descriptor, the file is corrupted") \
  X(kScreenNoBackgroundColorIndex, kCorrupt, "Unable to get background_color_index in handle_logical_screen_descriptor, the file is corrupted") \
  X(kScreenNoPixelAspectRatio, kCorrupt, "Unable to get pixel_aspect_ratio in handle_logical_screen_descriptor, the file is corrupted") \
  X(kScreenNoRed, kCorrupt, "Unable to get red in handle_logical_screen_descriptor, the file is corrupted") \
  X(kScreenNoGreen, kCorrupt, "Unable to get green in handle_logical_screen_descriptor, the file is corrupted") \
  X(kScreenNoBlue, kCorrupt, "Unable to get blue in handle_logical_screen_descriptor, the file is corrupted") \
  /* Graphic control extensions. */ \
  X(kGceNoByteSize, kCorrupt, "Unable to get byte_size in handle_graphic_control_extension, the file is corrupted") \
  X(kGceNoPackedField, kCorrupt, "Unable to get packed_field in handle_graphic_control_extension, the file is corrupted") \
  X(kGceNoDelayTime, kCorrupt, "Unable to get delay_time in handle_graphic_control_extension, the file is corrupted") \
  X(kGceNoTransparentColorIndex, kCorrupt, "Unable to get transparent_color_index in handle_graphic_control_extension, the file is corrupted") \
  X(kGceNoBlockTerminator, kCorrupt, "Unable to get block_terminator in handle_graphic_control_extension, the file is corrupted") \
  /* Plain text extensions. */ \
  X(kPlainTextNoBlockSize, kCorrupt, "Unable to get block_size in handle_plain_text_extension, the file is corrupted") \
  /* Application extensions. */ \
  X(kApplicationNoBlockSize, kCorrupt, "Unable to get block_size in handle_application_extension, the file is corrupted") \
  X(kApplicationNoApplication, kCorrupt, "Unable to get application in handle_application_extension, the file is corrupted") \
  /* Data sub-blocks passed over. */ \
  X(kSkipNoDataSubBlocksCount, kCorrupt, "Unable to get data_sub_blocks_count in skip, the file is corrupted") \
  /* Image descriptors, local color tables and image data. */ \
  X(kImageNoLeft, kCorrupt, "Unable to get image_left in handle_image_descriptor, the file is corrupted") \
  X(kImageNoTop, kCorrupt, "Unable to get image_top in handle_image_descriptor, the file is corrupted") \
  X(kImageNoWidth, kCorrupt, "Unable to get image_width in handle_image_descriptor, the file is corrupted") \
  X(kImageNoHeight, kCorrupt, "Unable to get image_height in handle_image_descriptor, the file is corrupted") \
  X(kImageNoPackedField, kCorrupt, "Unable to get packed_field in handle_image_descriptor, the file is corrupted") \
  X(kImageNoRed, kCorrupt, "Unable to get red in handle_image_descriptor, the file is corrupted") \
  X(kImageNoGreen, kCorrupt, "Unable to get green in handle_image_descriptor, the file is corrupted") \
  X(kImageNoBlue, kCorrupt, "Unable to get blue in handle_image_descriptor, the file is corrupted") \
  X(kImageNoLzwMinimumCodeSize, kCorrupt, "Unable to get lzw_minimum_code_size in handle_image_descriptor, the file is corrupted") \
  X(kImageNoDataSubBlocksCount, kCorrupt, "Unable to get data_sub_blocks_count in handle_image_descriptor, the file is corrupted") \
  X(kImageNoBlock, kCorrupt, "Unable to get block in handle_image_descriptor, the file is corrupted") \
  X(kImageInvalidLzwMinimumCodeSize, kCorrupt, "Invalid lzw_minimum_code_size in handle_image_descriptor, the file is corrupted") \
  /* Memory that could not be had. */ \
  X(kNoMemoryInDecode, kMemory, "Unable to allocate memory in decode_internal, out of memory") \
  X(kNoMemoryForIndexStream, kMemory, "Unable to allocate index_stream in handle_image_descriptor, out of memory") \
  X(kNoMemoryForRgba, kMemory, "Unable to allocate rgba in decode, out of memory") \
  X(kNoMemoryInReadInfo, kMemory, "Unable to allocate memory in read_info, out of memory") \
  /* The expansion. */ \
  X(kExpandComponentTooLarge, kArgument, "Unable to expand frame: a color component does not fit in a byte")

// The texts that carry a value, by their fixed start.
#define QUICKGIF_PREFIX_TEXTS(X) \
  X(kBadSignaturePrefix, kCorrupt, "Invalid file signature, got ") \
  X(kBadApplicationPrefix, kCorrupt, "Attempt to get application failed: ") \
  X(kImageTooLargePrefix, kLimit, "Image too large: the images of this file hold at least ") \
  X(kComponentTooLargePrefix, kArgument, "Unable to expand frame: colorTable[") \
  /* The text of an ill-formed UTF-8 field (utf8.cc), alone or after kBadApplicationPrefix. */ \
  X(kIncompleteUtf8Prefix, kCorrupt, "incomplete utf-8 byte sequence from index ") \
  X(kInvalidUtf8Prefix, kCorrupt, "invalid utf-8 sequence of ")

// The core's other failures: the composition's and the decode plan's.
#define QUICKGIF_CORE_TEXTS(X) \
  X(kNoMemoryForSavedRect, kMemory, "Unable to allocate the saved rectangle in compose, out of memory") \
  X(kNoMemoryForFrames, kMemory, "Unable to copy the frames in compose, out of memory") \
  /* Followed by the channel and its value. */ \
  X(kBackgroundComponentPrefix, kArgument, "the background color's ") \
  X(kBackgroundNotBytes, kArgument, "the background color does not fit in bytes") \
  X(kPlanAssembledTwice, kArgument, "DecodePlan::assemble: the plan was assembled before")

// The JavaScript interface's own failures, made by the binding
// (src/binding/) or by the package's JavaScript (lib/), which reads them from
// the addon. A Node-API step that fails names what it could not make; the
// engine fails so only when it has no room.
#define QUICKGIF_INTERFACE_TEXTS(X) \
  X(kOutOfMemory, kMemory, "out of memory") \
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
  /* After "options." and the option's name (maxPixels, maxFrames), before the value given. */ \
  X(kNotACount, kArgument, " must be a non-negative integer or Infinity, got ") \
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
  X(kFramesHeapRefusalPrefix, kLimit, "Too many frames for the JavaScript heap: ") \
  X(kNoHeapStatistics, kMemory, "Failed to read the heap statistics") \
  X(kBadHost, kArgument, "useHost takes a function and a number") \
  X(kBadParallelism, kArgument, "parallelism must be a positive integer") \
  X(kNoAsyncComposeHandle, kArgument, "compose: expected a handle from composeOpenAsync") \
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
  X(kNoFunctions, kMemory, "Failed to define functions")

namespace quickgif::texts {

// One entry of the catalogue. `name` is the entry's name in this file, by
// which the package's JavaScript asks for it.
struct Text {
  std::string_view name;
  ErrorKind kind;
  const char* text;

  // The failure with this text alone, or, for a text that carries a value,
  // followed by `detail`.
  Error error() const { return Error{kind, std::string(text), {}, {}}; }
  Error with(std::string_view detail) const {
    std::string whole(text);
    whole.append(detail);
    return Error{kind, std::move(whole), {}, {}};
  }
};

#define QUICKGIF_TEXT_ENTRY(name, kind, text) inline constexpr Text name{#name, ErrorKind::kind, text};
QUICKGIF_FILE_TEXTS(QUICKGIF_TEXT_ENTRY)
QUICKGIF_PREFIX_TEXTS(QUICKGIF_TEXT_ENTRY)
QUICKGIF_CORE_TEXTS(QUICKGIF_TEXT_ENTRY)
QUICKGIF_INTERFACE_TEXTS(QUICKGIF_TEXT_ENTRY)
#undef QUICKGIF_TEXT_ENTRY

#define QUICKGIF_TEXT_OF(name, kind, text) std::string_view(text),
inline constexpr std::array kFixed = {QUICKGIF_FILE_TEXTS(QUICKGIF_TEXT_OF)};
inline constexpr std::array kPrefixes = {QUICKGIF_PREFIX_TEXTS(QUICKGIF_TEXT_OF)};
#undef QUICKGIF_TEXT_OF

#define QUICKGIF_TEXT_ITSELF(name, kind, text) name,
inline constexpr std::array kCatalogue = {QUICKGIF_FILE_TEXTS(QUICKGIF_TEXT_ITSELF) QUICKGIF_PREFIX_TEXTS(QUICKGIF_TEXT_ITSELF)
                                              QUICKGIF_CORE_TEXTS(QUICKGIF_TEXT_ITSELF)
                                                  QUICKGIF_INTERFACE_TEXTS(QUICKGIF_TEXT_ITSELF)};
#undef QUICKGIF_TEXT_ITSELF

}  // namespace quickgif::texts
