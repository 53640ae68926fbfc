// The callbacks of Gif: the four accessors of a decoded file and the
// expansion of all its frames.
#include <string>
#include <utility>
#include <vector>

#include "async_targets.h"
#include "convert.h"
#include "host_limits.h"
#include "pixels.h"
#include "registry.h"

namespace quickgif::binding {

namespace {

napi_value get_version(napi_env env, napi_callback_info info) {
  return read_member<Gif>(env, info, [env](const Gif& gif) { return text_to_js(env, gif.version); });
}

napi_value set_version(napi_env env, napi_callback_info info) {
  return write_member<Gif>(
      env, info, [env](napi_value value) { return text_from_js(env, value); },
      [](Gif& gif, std::string text) { gif.version = std::move(text); });
}

napi_value get_lsd(napi_env env, napi_callback_info info) {
  return read_member<Gif>(env, info, [env](const Gif& gif) { return record_to_object(env, gif.lsd); });
}

napi_value set_lsd(napi_env env, napi_callback_info info) {
  return write_member<Gif>(
      env, info, [env](napi_value value) { return object_to_record<LogicalScreenDescriptor>(env, value); },
      [](Gif& gif, LogicalScreenDescriptor lsd) { gif.lsd = lsd; });
}

napi_value get_global_table(napi_env env, napi_callback_info info) {
  return read_member<Gif>(env, info, [env](const Gif& gif) { return list_to_array(env, gif.globalTable); });
}

napi_value set_global_table(napi_env env, napi_callback_info info) {
  return write_member<Gif>(
      env, info, [env](napi_value value) { return array_to_list<ColorTable>(env, value); },
      [](Gif& gif, ColorTable table) { gif.globalTable = std::move(table); });
}

// New Frame instances, each owning a copy of its frame; the copies share the
// tables and streams of the Gif's own frames, so they cost frames, not
// pixels. The frames are copied before any instance is made: setting an
// element can run JavaScript (a setter on Array.prototype) that replaces the
// Gif's frames, and then nothing of them is read any more.
Expected<napi_value> frames_to_array(napi_env env, const Gif& gif) {
  // What one Frame instance takes of the JavaScript heap, measured, with room.
  constexpr std::size_t kFrameInstanceBytes = 96;
  const std::size_t count = gif.frames.size();
  if (count > kMaxArrayLength) return array_too_long(count);
  if (auto failed = heap_can_hold(env, count, kFrameInstanceBytes, "Frame instances")) return std::move(*failed);
  const std::vector<Frame> frames = gif.frames;
  return create_frame_instances(env, frames);
}

// Each element must be a Frame of this module; the new list holds a copy of
// each one's frame, so that slicing or reordering `gif.frames` and assigning
// it back keeps every frame's contents.
Expected<std::vector<Frame>> array_to_frames(napi_env env, napi_value value) {
  auto length = array_length(env, value);
  if (!length) return std::move(length.error());
  std::vector<Frame> frames;
  Failure failed = for_each_element(env, *length, [&](std::size_t k) -> Failure {
    auto element = element_at(env, value, static_cast<std::uint32_t>(k));
    if (!element) return std::move(element.error());
    auto frame = unwrap_instance<Frame>(env, *element);
    if (!frame) return std::move(frame.error());
    // Copied at once: a getter of a later element may change this Frame.
    frames.push_back(**frame);
    return std::nullopt;
  });
  if (failed) return std::move(*failed);
  return frames;
}

napi_value get_frames(napi_env env, napi_callback_info info) {
  return read_member<Gif>(env, info, [env](const Gif& gif) { return frames_to_array(env, gif); });
}

napi_value set_frames(napi_env env, napi_callback_info info) {
  return write_member<Gif>(
      env, info, [env](napi_value value) { return array_to_frames(env, value); },
      [](Gif& gif, std::vector<Frame> frames) { gif.frames = std::move(frames); });
}

// The frames are copied first for the same reason as in frames_to_array.
napi_value decode_frames(napi_env env, napi_callback_info info) {
  return read_member<Gif>(env, info, [env](const Gif& gif) {
    const std::vector<Frame> frames = gif.frames;
    return frames_to_buffers(env, frames);
  });
}

// decodeFramesInto(target, offset = 0): `this` first, as every member checks it.
napi_value decode_frames_into(napi_env env, napi_callback_info info) {
  auto self = resolve_this<Gif>(env, info, 2);
  if (!self) return throw_status_error(env, std::move(self.error()));
  auto offsets = frames_into(env, *self->record, self->args[0], self->args[1]);
  if (!offsets) return throw_status_error(env, std::move(offsets.error()));
  return *offsets;
}

constexpr napi_property_descriptor kMembers[] = {
    accessor<get_version, set_version>("version"),
    accessor<get_lsd, set_lsd>("lsd"),
    accessor<get_global_table, set_global_table>("globalTable"),
    accessor<get_frames, set_frames>("frames"),
    method<decode_frames>("decodeFrames"),
    method<decode_frames_into>("decodeFramesInto"),
};

}  // namespace

std::span<const napi_property_descriptor> gif_members() noexcept { return kMembers; }

}  // namespace quickgif::binding
