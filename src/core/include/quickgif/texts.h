// The core's catalogue of failures: the texts with which the decoder fails,
// each with its kind (result.h). The binding keeps its own
// (src/binding/binding_texts.h), the package's JavaScript its own
// (lib/failures.js). The texts are part of the interface: callers match on
// them, and the binding hands them to JavaScript unchanged beside the kind.
// So the tests spell out the texts they expect, and a changed text fails
// them; some walk these lists (kFixed, kPrefixes, kCatalogue): that every cut
// of a file fails with a text of it, that every entry has a kind and that no
// text is listed twice. A text of the file names the step that reads the
// field, as the file's own vocabulary; a text that carries a value is listed
// by its fixed start and made with Text::with.
//
// Each list is an X-macro, X(name, kind, text), from which both the named
// entries and the lists are made, so that none is kept by hand.
#pragma once

#include <array>
#include <cstdint>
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
  /* Made by too_many_pixels, which also gives the refusal its numbers. */ \
  X(kImageTooLargePrefix, kLimit, "Image too large: the images of this file hold at least ") \
  X(kComponentTooLargePrefix, kArgument, "Unable to expand frame: colorTable[") \
  /* The text of an ill-formed UTF-8 field (utf8.cc), alone or after kBadApplicationPrefix. */ \
  X(kIncompleteUtf8Prefix, kCorrupt, "incomplete utf-8 byte sequence from index ") \
  X(kInvalidUtf8Prefix, kCorrupt, "invalid utf-8 sequence of ")

// The core's other failures: the composition's and the decode plan's.
#define QUICKGIF_CORE_TEXTS(X) \
  X(kOutOfMemory, kMemory, "out of memory") \
  X(kNoMemoryForSavedRect, kMemory, "Unable to allocate the saved rectangle in compose, out of memory") \
  X(kNoMemoryForFrames, kMemory, "Unable to copy the frames in compose, out of memory") \
  /* Followed by the channel and its value. */ \
  X(kBackgroundComponentPrefix, kArgument, "the background color's ") \
  X(kBackgroundNotBytes, kArgument, "the background color does not fit in bytes") \
  X(kPlanAssembledTwice, kArgument, "DecodePlan::assemble: the plan was assembled before")

namespace quickgif::texts {

// One entry of the catalogue. `name` is the entry's name in this file, by
// which the package's JavaScript asks for it.
struct Text {
  std::string_view name;
  ErrorKind kind;
  const char* text;

  // The failure with this text alone, or, for a text that carries a value,
  // followed by `detail`.
  Error error() const { return Error{kind, std::string(text)}; }
  Error with(std::string_view detail) const {
    std::string whole(text);
    whole.append(detail);
    return Error{kind, std::move(whole)};
  }
};

#define QUICKGIF_TEXT_ENTRY(name, kind, text) inline constexpr Text name{#name, ErrorKind::kind, text};
QUICKGIF_FILE_TEXTS(QUICKGIF_TEXT_ENTRY)
QUICKGIF_PREFIX_TEXTS(QUICKGIF_TEXT_ENTRY)
QUICKGIF_CORE_TEXTS(QUICKGIF_TEXT_ENTRY)
#undef QUICKGIF_TEXT_ENTRY

// The images of a file hold more pixels than maxPixels: the whole walk and
// the stream refuse alike, with the bound and the count beside the text.
inline Error too_many_pixels(std::uint64_t pixels, std::uint64_t max_pixels) {
  Error error = kImageTooLargePrefix.with(std::to_string(pixels) + " pixels, more than maxPixels (" +
                                          std::to_string(max_pixels) + ")");
  error.limit = max_pixels;
  error.asked = pixels;
  return error;
}

#define QUICKGIF_TEXT_OF(name, kind, text) std::string_view(text),
inline constexpr std::array kFixed = {QUICKGIF_FILE_TEXTS(QUICKGIF_TEXT_OF)};
inline constexpr std::array kPrefixes = {QUICKGIF_PREFIX_TEXTS(QUICKGIF_TEXT_OF)};
#undef QUICKGIF_TEXT_OF

#define QUICKGIF_TEXT_ITSELF(name, kind, text) name,
inline constexpr std::array kCatalogue = {QUICKGIF_FILE_TEXTS(QUICKGIF_TEXT_ITSELF) QUICKGIF_PREFIX_TEXTS(QUICKGIF_TEXT_ITSELF)
                                              QUICKGIF_CORE_TEXTS(QUICKGIF_TEXT_ITSELF)};
#undef QUICKGIF_TEXT_ITSELF

}  // namespace quickgif::texts
