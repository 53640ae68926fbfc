// The callbacks of Gif: the four accessors of a decoded file and the
// expansion of all its frames.
#include <utility>
#include <vector>

#include "async_targets.h"
#include "convert.h"
#include "host_limits.h"
#include "pixels.h"
#include "registry.h"

namespace quickgif::binding {

// New Frame instances, each owning a copy of its frame; the copies share the
// tables and streams of the Gif's own frames, so they cost frames, not
// pixels. The frames are copied before any instance is made: setting an
// element can run JavaScript (a setter on Array.prototype) that replaces the
// Gif's frames, and then nothing of them is read any more.
Expected<napi_value> frames_to_array(napi_env env, const std::vector<Frame>& frames) {
  // What one Frame instance takes of the JavaScript heap, measured, with room.
  constexpr std::size_t kFrameInstanceBytes = 96;
  if (frames.size() > kMaxArrayLength) return array_too_long(frames.size());
  QUICKGIF_TRY(heap_can_hold(env, frames.size(), kFrameInstanceBytes, "Frame instances"));
  const std::vector<Frame> copies = frames;
  return create_frame_instances(env, copies);
}

// Each element must be a Frame of this module; the new list holds a copy of
// each one's frame, so that slicing or reordering `gif.frames` and assigning
// it back keeps every frame's contents.
Expected<std::vector<Frame>> array_to_frames(napi_env env, napi_value value) {
  QUICKGIF_LET(length, array_length(env, value));
  std::vector<Frame> frames;
  QUICKGIF_TRY(for_each_element(env, length, [&](std::size_t k) -> Failure {
    QUICKGIF_LET(element, element_at(env, value, static_cast<std::uint32_t>(k)));
    QUICKGIF_LET(frame, unwrap_instance<Frame>(env, element));
    // Copied at once: a getter of a later element may change this Frame.
    frames.push_back(*frame);
    return std::nullopt;
  }));
  return frames;
}

namespace {

// The frames are copied first for the same reason as in frames_to_array.
Expected<napi_value> decode_frames(napi_env env, napi_callback_info info) {
  QUICKGIF_LET(self, resolve_this<Gif>(env, info, 0));
  const std::vector<Frame> frames = self.record->frames;
  return frames_to_buffers(env, frames);
}

// decodeFramesInto(target, offset = 0): `this` first, as every member checks it.
Expected<napi_value> decode_frames_into(napi_env env, napi_callback_info info) {
  QUICKGIF_LET(self, resolve_this<Gif>(env, info, 2));
  return frames_into(env, *self.record, self.args[0], self.args[1]);
}

constexpr napi_property_descriptor kMembers[] = {
    field<&Gif::version>("version"),
    field<&Gif::lsd>("lsd"),
    field<&Gif::globalTable>("globalTable"),
    field<&Gif::frames>("frames"),
    method<decode_frames>("decodeFrames"),
    method<decode_frames_into>("decodeFramesInto"),
};

}  // namespace

std::span<const napi_property_descriptor> gif_members() noexcept { return kMembers; }

}  // namespace quickgif::binding
