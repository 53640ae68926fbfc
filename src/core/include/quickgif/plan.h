// One file's images decoded side by side: a GIF's images are independent
// LZW streams, so once a scan has found where each one's data lies, any
// thread can decompress (and expand) any of them, and only putting the
// results together in file order is left to one thread.
//
// The core starts no thread. A caller that has a pool of its own:
//
//   auto plan = DecodePlan::make(bytes, limits);      // the scan; a file over maxPixels refused here
//                                                     // (start: the same with decode_file's outcomes)
//   if (!plan) ...                                     // nothing was decoded
//   if (!(*plan)->worth_spreading()) ...               // decode_internal is as fast
//   for each piece p, on any thread: (*plan)->run(p);  // concurrently, each at most once
//   once every run has returned: (*plan)->assemble();
//
// assemble gives what decode_internal gives for the same bytes and limits:
// the same Gif, field for field and byte for byte, or the same error text.
// When images fail, the first one in file order decides, whichever thread
// met it first; once one has failed, a run passes over the images after it
// that it has not started.
//
// Where a scan can be wrong about a file and how that is put right. The scan
// passes over each image's data up to its terminator, as read_info does
// (info.cc). decode_internal's decompression may stop before that, at an end
// code or once the image is full, and its block loop then reads the
// sub-blocks left over as blocks. Each run says where its decompression
// stopped; at the first image that stopped short of its terminator,
// assemble drops what the plan said about the blocks after it and goes on
// with decode_internal's own walk from there, on its own thread, from a
// copy of the walk's state after that image (frames and pixels counted, so
// that maxFrames and maxPixels hold as on one thread). A scan that finds
// the file over maxPixels is run again finding each image's data as far as
// decoding reads it (by its codes, decoding nothing), so that make refuses,
// with decode_internal's text and before anything is decoded, exactly the
// files that decode_internal refuses. maxFrames is never refused: it ends
// the walk, as the trailer does.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "quickgif/gif.h"
#include "quickgif/result.h"

namespace quickgif {

class DecodePlan {
 public:
  // Consecutive images are grouped into pieces of at least this many pixels
  // (a last piece may hold fewer): below it, handing an image to another
  // thread costs more than decoding it (doc/parallel-decode.md).
  static constexpr std::uint64_t kPiecePixels = std::uint64_t(1) << 16;

  // Scans `bytes`, which the plan reads until it is destroyed: the caller
  // keeps them alive and unchanged. Fails, having decoded nothing, for a
  // file over maxPixels, for a file that fails before its first image, and
  // when memory runs out. `piece_pixels` 0 makes every image a piece.
  static Result<std::unique_ptr<DecodePlan>> make(std::span<const std::uint8_t> bytes,
                                                  const DecodeLimits& limits = {},
                                                  std::uint64_t piece_pixels = kPiecePixels) noexcept;

  ~DecodePlan();
  DecodePlan(const DecodePlan&) = delete;
  DecodePlan& operator=(const DecodePlan&) = delete;

  std::size_t pieces() const noexcept;
  // Whether more than one thread could take part: a file of one piece is
  // decoded as fast by decode_internal.
  bool worth_spreading() const noexcept { return pieces() > 1; }
  // The pixels of a piece's images, for a caller that balances its threads.
  std::uint64_t piece_pixels(std::size_t piece) const noexcept;

  // The frames as the scan found them, for a caller that makes the RGBA
  // memory before the runs: frames(), and rgba_size(f) bytes for frame f
  // (0 for a frame without an image).
  std::size_t frames() const noexcept;
  std::size_t rgba_size(std::size_t frame) const noexcept;

  // Decompresses (and de-interlaces) the images of `piece`, into memory of
  // their own, reading nothing but the input and the plan's tables. With
  // `rgba` (an entry per frame, null for a frame not wanted), each frame of
  // the piece is also expanded into rgba[frame], as Frame::expand_into does.
  // Any thread, any order, concurrently with the runs of other pieces; each
  // piece at most once, and none after assemble.
  void run(std::size_t piece, std::span<std::uint8_t* const> rgba = {}) noexcept;

  // Once every run has returned: the Gif in file order, or the error that
  // decode_internal gives. Images of pieces that were never run are decoded
  // here (and expanded into `rgba`, as run would). With `planned_frames`:
  // how many leading frames are the scan's frames (all of them, unless a
  // decompression stopped short); their RGBA is in `rgba`, that of any
  // frame after them is not. Once per plan.
  Result<Gif> assemble(std::span<std::uint8_t* const> rgba = {}, std::size_t* planned_frames = nullptr) noexcept;

  // What decode_file gives for the same bytes and limits: assemble's Gif
  // or failure, or with limits.partial the frames complete before a damage
  // beside its failure, as decode_partial has them. Once per plan, instead
  // of assemble.
  DecodedFile assemble_file() noexcept;

  // What decode_file gives for `bytes` and `limits` where make refused them:
  // the failure alone, or with limits.partial, for damage, decode_file's
  // walk of the file again for its complete frames (make refuses a damaged
  // file only before its first image: no image is decompressed).
  static DecodedFile decoded_file(std::span<const std::uint8_t> bytes, const DecodeLimits& limits,
                                  Error refused) noexcept;

  // The first step of a decode that a caller may spread over its threads:
  // the scan, which decides every limit (a file over one fails before any
  // other thread is asked), and then either the plan of a file worth
  // spreading, or decode_file's outcome: a file that make refuses, or one
  // that decode_internal decodes as fast (one image, or images too small to
  // pay for a hop), the scan all it cost.
  struct Start {
    std::unique_ptr<DecodePlan> plan;  // null where `decoded` is the outcome
    DecodedFile decoded;
  };
  static Start start(std::span<const std::uint8_t> bytes, const DecodeLimits& limits) noexcept;

 private:
  struct State;
  explicit DecodePlan(std::unique_ptr<State> state) noexcept;
  void decode_image(std::size_t image, std::span<std::uint8_t* const> rgba) noexcept;
  void stop_after(std::size_t image) noexcept;
  Status assemble_into(Gif& gif, std::span<std::uint8_t* const> rgba, std::size_t* planned_frames) noexcept;

  std::unique_ptr<State> state_;
  // The first image in file order known to have failed or stopped short:
  // nothing after it needs decoding.
  std::atomic<std::size_t> stop_{SIZE_MAX};
};

}  // namespace quickgif
