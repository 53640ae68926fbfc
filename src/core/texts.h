// Every text with which the core fails, in one place. The texts are part of
// the interface: callers match on them and the binding hands them to
// JavaScript unchanged, so the tests spell out the texts they expect, and a
// changed text fails them; one test (parser_test.cc) walks this table
// (kFixed) to check that every cut of a file fails with a text of it and that
// the cuts reach all of them but the few tested on their own. A text names
// the step that reads the field, as the file's own vocabulary; the few texts
// that carry a value start with a prefix below.
#pragma once

#include <array>
#include <string_view>

namespace quickgif::texts {

// The file as a whole and the block loop.
inline constexpr char kNoFileSignature[] = "Unable to get file signature, the file is corrupted";
inline constexpr char kNoFileVersion[] = "Unable to get file's version, the file is corrupted";
inline constexpr char kNoIntroducer[] = "Unable to get introducer, the file is corrupted";
inline constexpr char kNoLabel[] = "Unable to get label, the file is corrupted";

// The logical screen descriptor and the global color table.
inline constexpr char kScreenNoGifWidth[] = "Unable to get gif width in handle_logical_screen_descriptor, the file is corrupted";
inline constexpr char kScreenNoGifHeight[] = "Unable to get gif height in handle_logical_screen_descriptor, the file is corrupted";
inline constexpr char kScreenNoPackedField[] = "Unable to get packed_field in handle_logical_screen_descriptor, the file is corrupted";
inline constexpr char kScreenNoBackgroundColorIndex[] = "Unable to get background_color_index in handle_logical_screen_descriptor, the file is corrupted";
inline constexpr char kScreenNoPixelAspectRatio[] = "Unable to get pixel_aspect_ratio in handle_logical_screen_descriptor, the file is corrupted";
inline constexpr char kScreenNoRed[] = "Unable to get red in handle_logical_screen_descriptor, the file is corrupted";
inline constexpr char kScreenNoGreen[] = "Unable to get green in handle_logical_screen_descriptor, the file is corrupted";
inline constexpr char kScreenNoBlue[] = "Unable to get blue in handle_logical_screen_descriptor, the file is corrupted";

// Graphic control extensions.
inline constexpr char kGceNoByteSize[] = "Unable to get byte_size in handle_graphic_control_extension, the file is corrupted";
inline constexpr char kGceNoPackedField[] = "Unable to get packed_field in handle_graphic_control_extension, the file is corrupted";
inline constexpr char kGceNoDelayTime[] = "Unable to get delay_time in handle_graphic_control_extension, the file is corrupted";
inline constexpr char kGceNoTransparentColorIndex[] = "Unable to get transparent_color_index in handle_graphic_control_extension, the file is corrupted";
inline constexpr char kGceNoBlockTerminator[] = "Unable to get block_terminator in handle_graphic_control_extension, the file is corrupted";

// Plain text extensions.
inline constexpr char kPlainTextNoBlockSize[] = "Unable to get block_size in handle_plain_text_extension, the file is corrupted";

// Application extensions.
inline constexpr char kApplicationNoBlockSize[] = "Unable to get block_size in handle_application_extension, the file is corrupted";
inline constexpr char kApplicationNoApplication[] = "Unable to get application in handle_application_extension, the file is corrupted";

// Data sub-blocks passed over.
inline constexpr char kSkipNoDataSubBlocksCount[] = "Unable to get data_sub_blocks_count in skip, the file is corrupted";

// Image descriptors, local color tables and image data.
inline constexpr char kImageNoLeft[] = "Unable to get image_left in handle_image_descriptor, the file is corrupted";
inline constexpr char kImageNoTop[] = "Unable to get image_top in handle_image_descriptor, the file is corrupted";
inline constexpr char kImageNoWidth[] = "Unable to get image_width in handle_image_descriptor, the file is corrupted";
inline constexpr char kImageNoHeight[] = "Unable to get image_height in handle_image_descriptor, the file is corrupted";
inline constexpr char kImageNoPackedField[] = "Unable to get packed_field in handle_image_descriptor, the file is corrupted";
inline constexpr char kImageNoRed[] = "Unable to get red in handle_image_descriptor, the file is corrupted";
inline constexpr char kImageNoGreen[] = "Unable to get green in handle_image_descriptor, the file is corrupted";
inline constexpr char kImageNoBlue[] = "Unable to get blue in handle_image_descriptor, the file is corrupted";
inline constexpr char kImageNoLzwMinimumCodeSize[] = "Unable to get lzw_minimum_code_size in handle_image_descriptor, the file is corrupted";
inline constexpr char kImageNoDataSubBlocksCount[] = "Unable to get data_sub_blocks_count in handle_image_descriptor, the file is corrupted";
inline constexpr char kImageNoBlock[] = "Unable to get block in handle_image_descriptor, the file is corrupted";
inline constexpr char kImageInvalidLzwMinimumCodeSize[] = "Invalid lzw_minimum_code_size in handle_image_descriptor, the file is corrupted";

// Memory that could not be had.
inline constexpr char kNoMemoryInDecode[] = "Unable to allocate memory in decode_internal, out of memory";
inline constexpr char kNoMemoryForIndexStream[] = "Unable to allocate index_stream in handle_image_descriptor, out of memory";
inline constexpr char kNoMemoryForRgba[] = "Unable to allocate rgba in decode, out of memory";
inline constexpr char kNoMemoryInReadInfo[] = "Unable to allocate memory in read_info, out of memory";

// The expansion.
inline constexpr char kExpandComponentTooLarge[] = "Unable to expand frame: a color component does not fit in a byte";

// Texts that carry a value, by their fixed start.
inline constexpr char kBadSignaturePrefix[] = "Invalid file signature, got ";
inline constexpr char kBadApplicationPrefix[] = "Attempt to get application failed: ";
inline constexpr char kImageTooLargePrefix[] = "Image too large: the images of this file hold at least ";
inline constexpr char kComponentTooLargePrefix[] = "Unable to expand frame: colorTable[";
// The text of an ill-formed UTF-8 field (utf8.cc), alone or after
// kBadApplicationPrefix.
inline constexpr char kIncompleteUtf8Prefix[] = "incomplete utf-8 byte sequence from index ";
inline constexpr char kInvalidUtf8Prefix[] = "invalid utf-8 sequence of ";

inline constexpr std::array<std::string_view, 38> kFixed = {
    kNoFileSignature,
    kNoFileVersion,
    kNoIntroducer,
    kNoLabel,
    kScreenNoGifWidth,
    kScreenNoGifHeight,
    kScreenNoPackedField,
    kScreenNoBackgroundColorIndex,
    kScreenNoPixelAspectRatio,
    kScreenNoRed,
    kScreenNoGreen,
    kScreenNoBlue,
    kGceNoByteSize,
    kGceNoPackedField,
    kGceNoDelayTime,
    kGceNoTransparentColorIndex,
    kGceNoBlockTerminator,
    kPlainTextNoBlockSize,
    kApplicationNoBlockSize,
    kApplicationNoApplication,
    kSkipNoDataSubBlocksCount,
    kImageNoLeft,
    kImageNoTop,
    kImageNoWidth,
    kImageNoHeight,
    kImageNoPackedField,
    kImageNoRed,
    kImageNoGreen,
    kImageNoBlue,
    kImageNoLzwMinimumCodeSize,
    kImageNoDataSubBlocksCount,
    kImageNoBlock,
    kImageInvalidLzwMinimumCodeSize,
    kNoMemoryInDecode,
    kNoMemoryForIndexStream,
    kNoMemoryForRgba,
    kNoMemoryInReadInfo,
    kExpandComponentTooLarge,
};

inline constexpr std::array<std::string_view, 6> kPrefixes = {
    kBadSignaturePrefix,  kBadApplicationPrefix, kImageTooLargePrefix,
    kComponentTooLargePrefix, kIncompleteUtf8Prefix, kInvalidUtf8Prefix,
};

}  // namespace quickgif::texts
