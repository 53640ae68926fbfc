// DecodePlan: decode_internal split into a scan, per-image work that any
// thread may do, and an assembly in file order (quickgif/plan.h).
#include "quickgif/plan.h"

#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "lzw.h"
#include "plan_scan.h"
#include "quickgif/texts.h"

namespace quickgif {

namespace {

// What one image's decompression left. Written by the one thread that runs
// the image, read by assemble after every run has returned.
struct Slot {
  bool done = false;
  bool diverged = false;     // stopped short of its terminator
  bool handed = false;       // made on another thread; its bytes are counted there
  const texts::Text* no_memory = nullptr;
  Status error;
  IndexStream stream;
  std::size_t cursor = 0;    // where the decompression left the block walk
};

}  // namespace

struct DecodePlan::State {
  std::span<const std::uint8_t> in;
  DecodeLimits limits;
  Gif skeleton;  // every field and table, no index stream
  std::vector<detail::PlannedImage> images;
  std::vector<std::size_t> piece_start;  // first image of each piece, then images.size()
  std::vector<Slot> slots;               // one per image
  Status scan_error;       // where the scan stopped, past its images
  bool scan_open = false;  // its last frame still waiting for an image there
  bool assembled = false;
};

DecodePlan::DecodePlan(std::unique_ptr<State> state) noexcept : state_(std::move(state)) {}

DecodePlan::~DecodePlan() {
  // The streams left (a failed or abandoned plan) are freed on this thread.
  for (Slot& slot : state_->slots) {
    if (slot.handed) Bytes::take_over(static_cast<std::int64_t>(slot.stream.size()));
  }
}

Result<std::unique_ptr<DecodePlan>> DecodePlan::make(std::span<const std::uint8_t> bytes, const DecodeLimits& limits,
                                                     std::uint64_t piece_pixels) noexcept {
  try {
    auto state = std::make_unique<State>();
    state->in = bytes;
    state->limits = limits;
    detail::ParseState walk;
    walk.limits = limits;
    detail::PlanScan scan = detail::scan_plan(bytes, state->skeleton, state->images, walk);
    if (scan.error && scan.error->limit && !state->images.empty()) {
      // An image before the one over the limit may stop short of its
      // terminator, and decode_internal then read other blocks after it:
      // the limit is decided on the blocks that decoding reads.
      state->skeleton = Gif{};
      state->images.clear();
      walk = detail::ParseState{};
      walk.limits = limits;
      scan = detail::scan_plan(bytes, state->skeleton, state->images, walk, true);
    }
    if (scan.error) {
      // A limit is refused as the scan finds it, before anything is decoded.
      if (scan.error->limit || state->images.empty()) return std::move(*scan.error);
      // Damaged data in the last image: whether decode_internal meets the
      // damage or stops before it is for its decompression to tell.
      if (!scan.failed_in_data) state->scan_error = std::move(scan.error);
      state->scan_open = scan.last_open;
    }
    state->slots.resize(state->images.size());
    std::uint64_t sum = 0;
    bool open = false;
    for (std::size_t i = 0; i < state->images.size(); ++i) {
      if (!open) state->piece_start.push_back(i);
      const ImageDescriptor& im = state->skeleton.frames[state->images[i].frame].im;
      sum += std::uint64_t{im.width} * im.height;
      open = sum < piece_pixels;
      if (!open) sum = 0;
    }
    state->piece_start.push_back(state->images.size());
    return std::unique_ptr<DecodePlan>(new DecodePlan(std::move(state)));
  } catch (const std::bad_alloc&) {
    return texts::kNoMemoryInDecode.error();
  }
}

std::size_t DecodePlan::pieces() const noexcept { return state_->piece_start.size() - 1; }

std::uint64_t DecodePlan::piece_pixels(std::size_t piece) const noexcept {
  std::uint64_t sum = 0;
  for (std::size_t i = state_->piece_start[piece]; i < state_->piece_start[piece + 1]; ++i) {
    const ImageDescriptor& im = state_->skeleton.frames[state_->images[i].frame].im;
    sum += std::uint64_t{im.width} * im.height;
  }
  return sum;
}

std::size_t DecodePlan::frames() const noexcept { return state_->skeleton.frames.size(); }

std::size_t DecodePlan::rgba_size(std::size_t frame) const noexcept {
  const ImageDescriptor& im = state_->skeleton.frames[frame].im;
  return 4 * std::size_t(im.width) * im.height;
}

void DecodePlan::stop_after(std::size_t image) noexcept {
  std::size_t seen = stop_.load(std::memory_order_relaxed);
  while (image < seen && !stop_.compare_exchange_weak(seen, image, std::memory_order_relaxed)) {
  }
}

void DecodePlan::decode_image(std::size_t image, std::span<std::uint8_t* const> rgba) noexcept {
  State& s = *state_;
  const detail::PlannedImage& where = s.images[image];
  const Frame& planned = s.skeleton.frames[where.frame];
  Slot& slot = s.slots[image];
  slot.done = true;
  std::size_t cursor = where.data;
  auto stream = detail::decompress_image(s.in, cursor, where.min_code_size,
                                         detail::ImageShape{planned.im.width, planned.im.height,
                                                            planned.im.interlaceFlag});
  if (!stream) {
    slot.error = std::move(stream.failure());
    stop_after(image);
    return;
  }
  // decode_internal's block loop reads a terminator left unread as a stray
  // byte, so stopping on it is the same as stopping past it.
  slot.cursor = cursor;
  slot.diverged = cursor != where.end && cursor + 1 != where.end;
  if (slot.diverged) stop_after(image);
  try {
    slot.stream = IndexStream(std::move(*stream));
  } catch (const std::bad_alloc&) {
    slot.no_memory = &texts::kNoMemoryInDecode;  // where decode_internal's parse runs out
    stop_after(image);
    return;
  }
  if (where.frame < rgba.size() && rgba[where.frame] != nullptr) {
    Frame frame;
    frame.gcd = planned.gcd;
    frame.colorTable = planned.colorTable;
    frame.indexStream = slot.stream;
    if (!frame.expansion_error()) frame.expand_into(rgba[where.frame], true);
  }
}

void DecodePlan::run(std::size_t piece, std::span<std::uint8_t* const> rgba) noexcept {
  State& s = *state_;
  if (piece >= pieces()) return;
  for (std::size_t i = s.piece_start[piece]; i < s.piece_start[piece + 1]; ++i) {
    if (i > stop_.load(std::memory_order_relaxed)) return;
    decode_image(i, rgba);
    if (!s.slots[i].stream.empty()) {
      // Counted here, kept by the thread that assembles.
      Bytes::hand_over(static_cast<std::int64_t>(s.slots[i].stream.size()));
      s.slots[i].handed = true;
    }
  }
}

Result<Gif> DecodePlan::assemble(std::span<std::uint8_t* const> rgba, std::size_t* planned_frames) noexcept {
  Gif gif;
  if (auto error = assemble_into(gif, rgba, planned_frames)) return std::move(*error);
  return gif;
}

DecodedFile DecodePlan::assemble_file() noexcept {
  DecodedFile out;
  out.gif.emplace();
  out.error = assemble_into(*out.gif, {}, nullptr);
  // A limit or a lack of memory is no damage: the failure alone.
  if (out.error && !(state_->limits.partial && out.error->kind == ErrorKind::kCorrupt)) out.gif.reset();
  return out;
}

Status DecodePlan::assemble_into(Gif& gif, std::span<std::uint8_t* const> rgba, std::size_t* planned_frames) noexcept {
  State& s = *state_;
  if (s.assembled) return texts::kPlanAssembledTwice.error();
  s.assembled = true;
  // The images no run took, up to the first that decides the outcome; the
  // skeleton they read is then handed over.
  for (std::size_t i = 0; i < s.images.size(); ++i) {
    Slot& slot = s.slots[i];
    if (!slot.done) decode_image(i, rgba);
    if (slot.error || slot.no_memory != nullptr || slot.diverged) break;
  }
  // On failure `gif` keeps the frames complete before it, as
  // decode_partial's: those before a failed image, or before a frame that
  // was still waiting for its image.
  try {
    gif = std::move(s.skeleton);
    for (std::size_t i = 0; i < s.images.size(); ++i) {
      Slot& slot = s.slots[i];
      if (slot.handed) {
        Bytes::take_over(static_cast<std::int64_t>(slot.stream.size()));
        slot.handed = false;
      }
      const std::size_t f = s.images[i].frame;
      if (slot.error || slot.no_memory != nullptr) {
        gif.frames.erase(gif.frames.begin() + static_cast<std::ptrdiff_t>(f), gif.frames.end());
        return slot.error ? std::move(*slot.error) : slot.no_memory->error();
      }
      Frame& frame = gif.frames[f];
      frame.indexStream = std::move(slot.stream);
      if (slot.diverged) {
        // What the scan found after this image is not what decode_internal
        // reads there: its own walk takes over from where the image ended.
        gif.frames.erase(gif.frames.begin() + static_cast<std::ptrdiff_t>(f + 1), gif.frames.end());
        if (planned_frames != nullptr) *planned_frames = gif.frames.size();
        // The walk goes on from its state after this image, frames and
        // pixels counted, as one value.
        detail::ParseState walk = s.images[i].state;
        return detail::resume_parse(s.in, slot.cursor, gif, walk);
      }
    }
    if (s.scan_error) {
      if (s.scan_open) gif.frames.pop_back();
      return std::move(*s.scan_error);
    }
    if (planned_frames != nullptr) *planned_frames = gif.frames.size();
    return std::nullopt;
  } catch (const std::bad_alloc&) {
    return texts::kNoMemoryInDecode.error();
  }
}

DecodedFile DecodePlan::decoded_file(std::span<const std::uint8_t> bytes, const DecodeLimits& limits,
                                     Error refused) noexcept {
  // A file that make refuses for damage fails before its first image: found
  // again, its complete frames cost no decompression.
  if (limits.partial && refused.kind == ErrorKind::kCorrupt) return decode_file(bytes.data(), bytes.size(), limits);
  return DecodedFile{std::nullopt, std::move(refused)};
}

DecodePlan::Start DecodePlan::start(std::span<const std::uint8_t> bytes, const DecodeLimits& limits) noexcept {
  auto made = make(bytes, limits);
  if (!made) return Start{nullptr, decoded_file(bytes, limits, std::move(made.failure()))};
  if ((*made)->worth_spreading()) return Start{std::move(*made), {}};
  return Start{nullptr, decode_file(bytes.data(), bytes.size(), limits)};
}

}  // namespace quickgif
